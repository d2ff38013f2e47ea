// SpoolPipeline: the files of one cycle on their way from the folder to the
// delete. It reads each file's text in its turn, reads the next small file
// ahead while a post waits for its answer, and deletes a sent file only as
// it was read, while the receiver works on the next post (or before
// anything else happens to the next file, or at the end). It owns every
// file it has open, but for the ones handed out (Detach) while their posts
// run elsewhere; made per cycle and used by the cycle's thread only.
#ifndef MORVANE_UPLOAD_SPOOL_PIPELINE_H_
#define MORVANE_UPLOAD_SPOOL_PIPELINE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error_code.h"
#include "platform/file.h"
#include "upload/multipart_body.h"
#include "upload/settle.h"
#include "upload/spool_reader.h"
#include "upload/spool_text.h"

namespace morvane {

// One file's text as its read left it.
struct FileText {
  // kAddField once the text is there; else the step that failed, with the
  // failed I/O result or the message as an Attempt holds them.
  FileStep step = FileStep::kAddField;
  std::int32_t io_code = 0;
  std::string message;
  // The text of a file read whole; empty for a streamed one.
  std::string content;
  // The text of a file too large to hold, streamed while the post goes out;
  // it lives until the next file's read.
  SpoolText* streamed = nullptr;
  // The text was read before its turn, while the previous post waited.
  bool early = false;

  bool ok() const { return step == FileStep::kAddField; }
};

class SpoolPipeline final {
 public:
  // The file in its turn, from its read on: its reader, a streamed text,
  // and what its delete needs.
  struct InHand {
    std::string name;  // as listed
    std::unique_ptr<SpoolReader> reader;
    bool reader_open = false;  // the reader still has the file
    std::unique_ptr<SpoolText> text;
    platform::FileSnapshot read;
    platform::File reading;
  };

  using StopRequested = std::function<bool()>;
  // Called with a sent file's name and the delete's error when the file
  // could not be deleted as it was read; it stays.
  using DeleteFailed = std::function<void(const std::string&, ErrorCode)>;

  // `names`: the files of this cycle, due ones only, in their order.
  SpoolPipeline(std::string spool_path, std::deque<std::string> names,
                std::uint64_t largest_held_file, StopRequested stop_requested,
                DeleteFailed delete_failed);
  ~SpoolPipeline();
  SpoolPipeline(const SpoolPipeline&) = delete;
  SpoolPipeline& operator=(const SpoolPipeline&) = delete;

  // The next file's name; false at the end of the names.
  bool Next(std::string* name);

  // The text of the file that Next gave, for `body` (whose clock reading a
  // streamed text's boundary depends on).
  FileText Read(const MultipartBody& body);

  // While the receiver works on the current file's post: the last sent
  // file is deleted, and the next file's text read ahead.
  void WhileReceiverWorks();

  // The current file was sent: it is deleted as it was read, later.
  void Sent();
  // The current file was not sent: what is still open of it is closed.
  void NotSent();

  // Deletes the sent file that waits for it, if any. True when there was
  // one.
  bool FinishDelete();
  bool HoldsSentFile() const { return pending_delete_.has_value(); }

  // Drops the text read ahead (a failing receiver, a stop).
  void DropReadAhead() { read_ahead_.reset(); }

  // Where several posts are under way at once: the file in its turn, once
  // read, is handed out with its text while its post runs (a streamed
  // text stays valid, as it lives in there), and handed back to be Sent()
  // or NotSent(). Meanwhile the next file can take its turn.
  std::unique_ptr<InHand> Detach();
  void Attach(std::unique_ptr<InHand> in_hand);

 private:
  struct Held {
    std::string name;  // as listed
    std::string content;
    platform::FileSnapshot read;
    platform::File reading;  // open on Linux, for the delete
  };
  void ReadNow(const MultipartBody& body, FileText& text);
  void Measure(const MultipartBody& body, FileText& text);
  void ReadAhead();

  const std::string spool_path_;
  std::deque<std::string> names_;
  const std::uint64_t largest_held_file_;
  const StopRequested stop_requested_;
  const DeleteFailed delete_failed_;

  InHand current_;

  std::optional<Held> read_ahead_;
  std::optional<Held> pending_delete_;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_SPOOL_PIPELINE_H_
