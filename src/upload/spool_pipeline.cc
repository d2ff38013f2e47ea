#include "upload/spool_pipeline.h"

#include <new>
#include <utility>

#include "base/exception.h"
#include "platform/socket.h"
#include "platform/spool_files.h"
#include "upload/socket_error.h"

namespace morvane {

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
  current_ = std::move(names_.front());
  names_.pop_front();
  *name = current_;
  return true;
}

FileText SpoolPipeline::Read(const MultipartBody& body) {
  text_.reset();
  reader_.reset();
  current_reading_ = platform::File();
  std::optional<Held> early = std::move(read_ahead_);
  read_ahead_.reset();
  if (early && early->name == current_) {
    // Read while the previous file's post waited for its answer.
    current_read_ = early->read;
    current_reading_ = std::move(early->reading);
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
  reader_ = std::make_unique<SpoolReader>();
  SpoolReader& reader = *reader_;
  reader.Assign(spool_path_ + current_);
  text.step = FileStep::kOpen;
  reader.Open();
  current_read_ = reader.Snapshot();
  if ((text.io_code = reader.TakeResult()) != 0) return;
  text.step = FileStep::kRead;
  if (current_read_.size > largest_held_file_) return Measure(body, text);
  reader.ReadContent(text.content);
  if ((text.io_code = reader.TakeResult()) != 0) return;
  text.step = FileStep::kClose;
  current_reading_ = reader.KeepForDelete();
  if (const std::int32_t code = reader.TakeResult(); code != 0) {
    // The strict close of a file read whole.
    text.message = InOutErrorMessage(code);
    return;
  }
  text.step = FileStep::kAddField;
}

void SpoolPipeline::Measure(const MultipartBody& body, FileText& text) {
  text_ = std::make_unique<SpoolText>(*reader_);
  const SpoolText::Measured measured = text_->Measure(body, stop_requested_);
  if (measured.stopped) {
    // A stop ends a long first pass as it ends a post.
    text.message = SocketErrorMessage(platform::kWsaConnectionAborted);
    return;
  }
  if ((text.io_code = measured.read_error) != 0) return;
  // The file stays open for its second pass during the post.
  text.step = FileStep::kAddField;
  text.streamed = text_.get();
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
  reader.Assign(spool_path_ + name);
  reader.Open();
  if (reader.TakeResult() != 0 || reader.Snapshot().size > largest_held_file_) {
    return;
  }
  Held ahead{name, std::string(), reader.Snapshot(), platform::File()};
  reader.ReadContent(ahead.content);
  if (reader.TakeResult() != 0) return;
  ahead.reading = reader.KeepForDelete();
  if (reader.TakeResult() != 0) return;
  read_ahead_ = std::move(ahead);
}

void SpoolPipeline::Sent() {
  if (reader_ && reader_->IsOpen()) {
    // A streamed text is out and was checked; closing a file only read
    // can't take that back.
    current_reading_ = reader_->KeepForDelete();
    reader_->TakeResult();
  }
  text_.reset();
  reader_.reset();
  pending_delete_ =
      Held{current_, std::string(), current_read_, std::move(current_reading_)};
}

void SpoolPipeline::NotSent() {
  if (reader_ && reader_->IsOpen()) {
    reader_->Close();
    reader_->TakeResult();
  }
  text_.reset();
  reader_.reset();
  current_reading_ = platform::File();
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
