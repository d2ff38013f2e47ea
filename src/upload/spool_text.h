// SpoolText: the content text of a spool file too large to hold in memory,
// posted as a streamed field. A first pass over the open file measures it
// (its length, whether it is the file's very bytes, a free boundary); the
// second reads it again piece by piece while the body goes out. A file that
// changes in between fails the post before its body is complete. Used by
// the upload cycle's thread.
#ifndef MORVANE_UPLOAD_SPOOL_TEXT_H_
#define MORVANE_UPLOAD_SPOOL_TEXT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error_code.h"
#include "base/status.h"
#include "platform/file.h"
#include "upload/multipart_body.h"
#include "upload/spool_reader.h"

namespace morvane {

// Files up to this size are read whole, as their text is small; larger ones
// are streamed, so that memory stays the same whatever a file's size.
inline constexpr std::uint64_t kLargestHeldFile = 4u << 20;

class SpoolText final : public StreamedValue {
 public:
  // `reader` must be open and stay so until the post has ended.
  explicit SpoolText(SpoolReader& reader) : reader_(reader) {}
  SpoolText(const SpoolText&) = delete;
  SpoolText& operator=(const SpoolText&) = delete;

  // How the first pass ended.
  struct Measured {
    // A failed read (the reader then counts as unreadable).
    ErrorCode read_error;
    // A stop came between two pieces.
    bool stopped = false;
    bool ok() const { return read_error.ok() && !stopped; }
  };

  // The first pass, for `body`. Leaves the reader at the file's start for
  // the second pass. Reading a huge file takes a while, so `stop_requested`
  // is asked between its pieces; once it says yes, the pass ends.
  Measured Measure(const MultipartBody& body,
                   const std::function<bool()>& stop_requested = {});
  // A boundary of `body`'s form that the text doesn't hold.
  const std::string& Boundary() const { return boundary_; }

  std::uint64_t length() const override { return length_; }
  const platform::File* file_bytes() const override;
  StatusOr<std::string_view> NextPiece() override;
  Status Rewind() override;
  Status CheckUnchanged() override;

 private:
  SpoolReader& reader_;
  platform::FileSnapshot measured_;
  std::uint64_t length_ = 0;
  bool is_file_bytes_ = false;
  std::string boundary_;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_SPOOL_TEXT_H_
