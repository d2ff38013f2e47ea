// The multipart/form-data body of one upload: one field, made, filled,
// posted once and freed. Its pieces are kept apart (head, value, tail) so
// that the value is never copied into a second buffer; a value too large to
// hold is not kept at all but streamed from its source while the body is
// sent. Used by the upload cycle's thread.
#ifndef MORVANE_UPLOAD_MULTIPART_BODY_H_
#define MORVANE_UPLOAD_MULTIPART_BODY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace morvane {

// A streamed value's source changed after it was measured: the post is
// given up before its body is complete.
inline constexpr char kFileChangedMessage[] =
    "File changed while it was being sent";

// A field value that is sent piece by piece as the body goes out (the text
// of a spool file too large to hold), after it was measured in a pass of
// its own.
class StreamedValue {
 public:
  virtual ~StreamedValue() = default;

  // The length in bytes that the measuring pass found.
  virtual std::uint64_t length() const = 0;
  // The open file whose bytes, from its first on, are the value, so that
  // they can go straight from it to the socket; nullptr when the value is
  // not the file's bytes.
  virtual const platform::File* file_bytes() const = 0;
  // The next piece, valid until the next call; empty at the end. Fails,
  // with the text the log shows, when the source can't be read.
  virtual StatusOr<std::string_view> NextPiece() = 0;
  // The pieces start again from the value's first byte, so that the body
  // can be sent once more (on another connection); the measured length
  // stays. Fails, with the text the log shows, when the source can't.
  virtual Status Rewind() = 0;
  // Fails with kFileChangedMessage unless the source is still as it was
  // measured. Called once the value's bytes are out and before the rest of
  // the body, so that no receiver ever gets a complete body of changed text.
  virtual Status CheckUnchanged() = 0;
};

class MultipartBody final {
 public:
  // Fixes the boundary from the clock at once: eight hyphens and
  // MMDDYYHHNNSSZZZ.
  explicit MultipartBody(platform::Clock& clock = platform::SystemClock());

  // Adds the one field. If the boundary occurs in `value`, another boundary
  // of the same form is taken; `"`, CR and LF in `name` go out as %22, %0D
  // and %0A. Raises only for lack of memory (std::bad_alloc).
  void AddField(const std::string& name, std::string value);
  // Adds the one field with a value streamed from `value` while the body
  // is sent, under `boundary`, which a BoundaryScan of this body found free
  // in it. `value` must outlive the body.
  void AddStreamedField(const std::string& name, std::string boundary,
                        StreamedValue& value);

  const std::string& Boundary() const { return boundary_; }
  // The clock reading the boundary was made from.
  const platform::LocalTime& Made() const { return made_; }
  // "multipart/form-data; boundary=" and the boundary.
  std::string ContentType() const;
  // The body is Head() + Value() + Tail().
  const std::string& Head() const { return head_; }
  // The value held, or empty for a streamed one.
  const std::string& Value() const { return value_; }
  // The streamed value, or nullptr for one held in Value().
  StreamedValue* Streamed() const { return streamed_; }
  const std::string& Tail() const { return tail_; }
  std::uint64_t Size() const;

 private:
  void SetHeadAndTail(const std::string& name);

  platform::LocalTime made_;
  std::string boundary_;
  std::string head_;
  std::string value_;
  std::string tail_;
  StreamedValue* streamed_ = nullptr;
};

// Finds the boundary for a value that is seen only once, in pieces: the
// first of the body's clock reading and the readings after it, one
// millisecond apart, that the value doesn't hold, as AddField picks it.
// One scan looks at kWindow readings from the `first`-th on; a value that
// holds all of them (made so on purpose) takes another pass with the next
// window. Memory stays small whatever the value's length.
class BoundaryScan final {
 public:
  static constexpr std::size_t kWindow = 1024;

  explicit BoundaryScan(const MultipartBody& body, std::size_t first = 0);

  // The value's next piece.
  void Feed(std::string_view piece);
  // The first reading of the window that the value doesn't hold, or "" when
  // it holds them all.
  std::string FreeBoundary() const;

 private:
  void ScanIn(std::string_view text, std::size_t starts_below);

  platform::LocalTime first_;
  // The window's readings as numbers (their fifteen digits), sorted, each
  // with its place in the window.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> readings_;
  std::vector<bool> held_;
  // The value's last bytes so far, for a boundary split between pieces.
  std::string carry_;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_MULTIPART_BODY_H_
