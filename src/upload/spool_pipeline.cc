#include "upload/spool_pipeline.h"

#include <new>
#include <utility>

#include "base/exception.h"
#include "platform/socket.h"
#include "platform/spool_files.h"
#include "upload/socket_error.h"

namespace morvane {
namespace {

// A failed open or read as the file's I/O result; one that left no code
// shows as -1.
std::int32_t IoCode(ErrorCode error) {
  return error.code() != 0 ? static_cast<std::int32_t>(error.code()) : -1;
}

}  // namespace

SpoolPipeline::SpoolPipeline(std::string spool_path,
                             std::deque<std::string> names,
                             std::uint64_t largest_held_file,
                             StopRequested stop_requested,
                             DeleteFailed delete_failed)
    : spool_path_(std::move(spool_path)),
      names_(std::move(names)),
      largest_held_file_(largest_held_file),
      stop_requested_(std::move(stop_requested)),
      delete_failed_(std::move(delete_failed)) {}

SpoolPipeline::~SpoolPipeline() { FinishDelete(); }

bool SpoolPipeline::Next(std::string* name) {
  if (names_.empty()) return false;
  current_ = InHand();
  current_.name = std::move(names_.front());
  names_.pop_front();
  *name = current_.name;
  return true;
}

FileText SpoolPipeline::Read(const MultipartBody& body) {
  current_.text.reset();
  current_.reader.reset();
  current_.reader_open = false;
  current_.reading = platform::File();
  std::optional<Held> early = std::move(read_ahead_);
  read_ahead_.reset();
  if (early && early->name == current_.name) {
    // Read while the previous file's post waited for its answer.
    current_.read = early->read;
    current_.reading = std::move(early->reading);
    FileText text;
    text.content = std::move(early->content);
    text.early = true;
    return text;
  }
  FileText text;
  try {
    ReadNow(body, text);
  } catch (const std::bad_alloc&) {
    // The step under way failed.
    text.io_code = 0;
    text.message = kOutOfMemoryMessage;
  }
  return text;
}

void SpoolPipeline::ReadNow(const MultipartBody& body, FileText& text) {
  text.step = FileStep::kAssign;
  current_.reader = std::make_unique<SpoolReader>();
  SpoolReader& reader = *current_.reader;
  text.step = FileStep::kOpen;
  const ErrorCode opened = reader.Open(spool_path_ + current_.name);
  current_.read = reader.Snapshot();
  if (!opened.ok()) {
    text.io_code = IoCode(opened);
    return;
  }
  current_.reader_open = true;
  text.step = FileStep::kRead;
  if (current_.read.size > largest_held_file_) return Measure(body, text);
  if (const ErrorCode read = reader.ReadContent(text.content); !read.ok()) {
    text.io_code = IoCode(read);
    return;
  }
  text.step = FileStep::kClose;
  Result<platform::File> kept = reader.KeepForDelete();
  current_.reader_open = false;
  if (!kept.ok()) {
    // The strict close of a file read whole.
    text.message = InOutErrorMessage(kept.error().code());
    return;
  }
  current_.reading = std::move(kept).value();
  // Of a file read whole only its text is needed from here on; its read
  // buffer goes now, so that a file in flight holds no more than its text.
  current_.reader.reset();
  text.step = FileStep::kAddField;
}

void SpoolPipeline::Measure(const MultipartBody& body, FileText& text) {
  current_.text = std::make_unique<SpoolText>(*current_.reader);
  const SpoolText::Measured measured =
      current_.text->Measure(body, stop_requested_);
  if (measured.stopped) {
    // A stop ends a long first pass as it ends a post.
    text.message = SocketErrorMessage(platform::kWsaConnectionAborted);
    return;
  }
  if (!measured.read_error.ok()) {
    text.io_code = IoCode(measured.read_error);
    return;
  }
  // The file stays open for its second pass during the post.
  text.step = FileStep::kAddField;
  text.streamed = current_.text.get();
}

void SpoolPipeline::WhileReceiverWorks() {
  FinishDelete();
  ReadAhead();
}

void SpoolPipeline::ReadAhead() {
  read_ahead_.reset();
  if (names_.empty() || stop_requested_()) return;
  const std::string& name = names_.front();
  // Only a small file that reads without a fault: anything else is left to
  // its own turn, which then fails or streams it as it would have.
  SpoolReader reader;
  if (!reader.Open(spool_path_ + name).ok() ||
      reader.Snapshot().size > largest_held_file_) {
    return;
  }
  Held ahead{name, std::string(), reader.Snapshot(), platform::File()};
  if (!reader.ReadContent(ahead.content).ok()) return;
  Result<platform::File> kept = reader.KeepForDelete();
  if (!kept.ok()) return;
  ahead.reading = std::move(kept).value();
  read_ahead_ = std::move(ahead);
}

void SpoolPipeline::Sent() {
  if (current_.reader_open) {
    // A streamed text is out and was checked; closing a file only read
    // can't take that back.
    Result<platform::File> kept = current_.reader->KeepForDelete();
    if (kept.ok()) current_.reading = std::move(kept).value();
    current_.reader_open = false;
  }
  current_.text.reset();
  current_.reader.reset();
  pending_delete_ = Held{current_.name, std::string(), current_.read,
                         std::move(current_.reading)};
}

void SpoolPipeline::NotSent() {
  if (current_.reader_open) static_cast<void>(current_.reader->Close());
  current_.reader_open = false;
  current_.text.reset();
  current_.reader.reset();
  current_.reading = platform::File();
}

std::unique_ptr<SpoolPipeline::InHand> SpoolPipeline::Detach() {
  auto in_hand = std::make_unique<InHand>(std::move(current_));
  current_ = InHand();
  return in_hand;
}

void SpoolPipeline::Attach(std::unique_ptr<InHand> in_hand) {
  current_ = std::move(*in_hand);
}

bool SpoolPipeline::FinishDelete() {
  if (!pending_delete_) return false;
  Held sent = std::move(*pending_delete_);
  pending_delete_.reset();
  // Only as it was read; any other is kept and taken again by the next
  // cycle, so no text is ever lost.
  const ErrorCode erased = platform::DeleteSpoolFileIfUnchanged(
      spool_path_ + sent.name, sent.read, sent.reading);
  if (!erased.ok() && delete_failed_) delete_failed_(sent.name, erased);
  return true;
}

}  // namespace morvane
