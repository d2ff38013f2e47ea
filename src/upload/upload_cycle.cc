#include "upload/upload_cycle.h"

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/exception.h"
#include "platform/socket.h"
#include "platform/spool_files.h"
#include "platform/system_error.h"
#include "upload/multipart_body.h"
#include "upload/socket_error.h"
#include "upload/spool_reader.h"
#include "upload/spool_text.h"

namespace morvane {
namespace {

// Resets Busy however the cycle ends, so that an error escaping one cycle
// never stops all later ones.
class BusyGuard {
 public:
  explicit BusyGuard(std::atomic<bool>& busy) : busy_(busy) {}
  ~BusyGuard() { busy_ = false; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  std::atomic<bool>& busy_;
};

// `script` as the administrator may show it: without user:password@.
std::string UrlForDisplay(const std::string& script) {
  const std::size_t scheme_end = script.find("://");
  if (scheme_end == std::string::npos) return script;
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = script.find_first_of("/\\", authority);
  const std::size_t at = script.find('@', authority);
  if (at == std::string::npos || at >= authority_end) return script;
  return script.substr(0, authority) + script.substr(at + 1);
}

// An error message on one line: each CR LF or LF becomes one space.
std::string OneLine(const std::string& message) {
  std::string line;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r' && i + 1 < message.size() &&
        message[i + 1] == '\n') {
      continue;
    }
    line.push_back(message[i] == '\n' ? ' ' : message[i]);
  }
  return line;
}

// A read's outcome as the log's code line shows it: 0, the code, or -1 for
// a failure that left no code.
std::int32_t IoResultOf(ErrorCode error) {
  if (error.ok()) return 0;
  return error.code() != 0 ? static_cast<std::int32_t>(error.code()) : -1;
}

// The strict close of a file read whole, handing it over for the delete; a
// failed close raises EInOutError, which the file's failure lines show.
platform::File KeptOrThrow(SpoolReader& reader) {
  Result<platform::File> kept = reader.KeepForDelete();
  if (!kept.ok()) {
    const std::uint32_t code = kept.error().code();
    throw EInOutError(InOutErrorMessage(code), code);
  }
  return std::move(kept).value();
}

}  // namespace

void UploadCycle::SetFailureHandling(std::chrono::milliseconds timer_period,
                                     std::string RejectedPath) {
  retry_.Reset(timer_period);
  rejected_path_ = std::move(RejectedPath);
}

void UploadCycle::Event(platform::EventType type, const std::string& text) {
  if (on_event_) on_event_(type, text);
}

bool UploadCycle::StopRequested() {
  std::lock_guard<std::mutex> lock(mu_);
  return stop_requested_;
}

void UploadCycle::Arm() {
  std::lock_guard<std::mutex> lock(mu_);
  stop_requested_ = false;
  busy_ = false;
  client_.Arm();
}

std::string UploadCycle::StepMessage() const {
  std::lock_guard<std::mutex> lock(step_mu_);
  return step_message_;
}

void UploadCycle::SetStep(std::string note) {
  std::lock_guard<std::mutex> lock(step_mu_);
  step_message_ = std::move(note);
}

void UploadCycle::AppendToStep(const std::string& text) {
  std::lock_guard<std::mutex> lock(step_mu_);
  step_message_ += text;
}

void UploadCycle::Run(const std::string& Path, const std::string& Script) {
  if (busy_.exchange(true)) return;
  BusyGuard guard(busy_);
  if (StopRequested()) return;
  // Ticks while a failing receiver's backoff lasts do nothing at all.
  cycle_began_ = steady_now_();
  if (!retry_.CycleDue(cycle_began_)) return;
  SetStep("can not perform FindFirst func");
  platform::DirectorySearch search;
  std::string name;
  if (!search.First(Path + "*.txt", &name)) return;
  std::set<std::string> listed;
  bool whole_listing = true;
  // One name ahead, so that a post can read the next file while it waits.
  bool more = true;
  do {
    std::string current = std::move(name);
    more = search.Next(&name);
    next_name_ = more ? &name : nullptr;
    listed.insert(current);
    if (!retry_.FileDue(current, cycle_began_)) continue;
    if (!BeginFile()) {
      whole_listing = false;
      break;
    }
    FileOutcome outcome;
    try {
      outcome = ProcessFile(Path, current, Script);
    } catch (...) {
      next_name_ = nullptr;
      read_ahead_.reset();
      FinishPendingDelete();
      EndFile();
      throw;
    }
    // A sent file stays in hand until its delete, which the next file's
    // post overlaps.
    if (!pending_delete_) EndFile();
    // The files after it would only fail the same way, each a connection
    // attempt and three lines.
    if (outcome == FileOutcome::kReceiverFailed) {
      whole_listing = false;
      break;
    }
  } while (more);
  next_name_ = nullptr;
  read_ahead_.reset();
  if (pending_delete_) {
    FinishPendingDelete();
    EndFile();
  }
  if (whole_listing) retry_.KeepOnly(listed);
}

void UploadCycle::ReadAheadNext(const std::string& Path) {
  read_ahead_.reset();
  if (next_name_ == nullptr || StopRequested()) return;
  const std::string& name = *next_name_;
  if (!retry_.FileDue(name, cycle_began_)) return;
  // Only a small file that reads without a fault: anything else is left to
  // its own turn, which then fails or streams it as it would have.
  SpoolReader reader;
  if (!reader.Open(Path + name).ok() ||
      reader.Snapshot().size > largest_held_file_) {
    return;
  }
  ReadAhead ahead{name, std::string(), reader.Snapshot(), platform::File()};
  if (!reader.ReadContent(ahead.content).ok()) return;
  Result<platform::File> kept = reader.KeepForDelete();
  if (!kept.ok()) return;
  ahead.reading = std::move(kept).value();
  read_ahead_ = std::move(ahead);
}

void UploadCycle::FinishPendingDelete() {
  if (!pending_delete_) return;
  PendingDelete sent = std::move(*pending_delete_);
  pending_delete_.reset();
  // Only as it was read; any other is kept and taken again by the next
  // cycle, so no text is ever lost.
  if (!platform::DeleteSpoolFileIfUnchanged(sent.full_name, sent.read,
                                            sent.reading)
           .ok()) {
    log_.WriteEraseFailureLine(sent.name);
  }
}

bool UploadCycle::MoveRejected(const std::string& Path, const std::string& N) {
  // A name that stays taken this often means something else is wrong;
  // the file then stays where it is.
  constexpr int kMostSuffixes = 1000;
  for (int suffix = 0; suffix <= kMostSuffixes; ++suffix) {
    std::string to = rejected_path_ + N;
    if (suffix > 0) to += "." + std::to_string(suffix);
    ErrorCode moved = platform::MoveSpoolFile(Path + N, to);
    if (moved.ok()) return true;
    if (moved.code() != platform::kErrorAlreadyExists) return false;
  }
  return false;
}

bool UploadCycle::BeginFile() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stop_requested_) return false;
  in_file_ = true;
  return true;
}

void UploadCycle::EndFile() {
  std::lock_guard<std::mutex> lock(mu_);
  in_file_ = false;
  file_done_.notify_all();
}

void UploadCycle::RequestStop() {
  std::unique_lock<std::mutex> lock(mu_);
  stop_requested_ = true;
  // The client stays aborted until the next start, so a post that begins
  // after this line fails at once as well; one abort is enough.
  client_.Abort();
  file_done_.wait(lock, [this] { return !in_file_; });
}

UploadCycle::FileOutcome UploadCycle::ProcessFile(const std::string& Path,
                                                  const std::string& N,
                                                  const std::string& Script) {
  SetStep("can not create formData");
  std::unique_ptr<MultipartBody> formData;
  SpoolReader reader;
  // The text of a file too large to hold, streamed from the open reader.
  SpoolText text(reader);
  bool streamed = false;
  std::string Content;
  // The file the text was read through, once read, for the delete, and
  // how it stood when it was opened.
  platform::File reading;
  platform::FileSnapshot read;
  std::int32_t ResultCode = 0;
  bool sent = false;
  std::optional<PostFailure> post_failure;
  std::string post_error;
  // Only these two kinds are the file's failure; any other error leaves
  // the cycle for the tick's error handler.
  auto fail = [&](std::exception_ptr error) {
    AppendToStep("\n" + ErrorMessageOf(error));
    ResultCode = -1;
  };
  try {
    formData = std::make_unique<MultipartBody>(clock_);
    SetStep("can not assign file " + N);
    Content.clear();
    std::optional<ReadAhead> early = std::move(read_ahead_);
    read_ahead_.reset();
    if (early && early->name == N) {
      // Read while the previous file's post waited for its answer.
      Content = std::move(early->content);
      read = early->read;
      reading = std::move(early->reading);
      SetStep("can not close file " + N);
    } else {
      early.reset();
      SetStep("can not reset file " + N);
      ResultCode = IoResultOf(reader.Open(Path + N));
      read = reader.Snapshot();
      SetStep("can not read data from file " + N);
      if (ResultCode == 0) {
        streamed = read.size > largest_held_file_;
        if (streamed) {
          ResultCode = IoResultOf(
              text.Measure(*formData, [this] { return StopRequested(); }));
          // A stop breaks the pass off as it breaks off a post.
          if (ResultCode == static_cast<std::int32_t>(
                                platform::kWsaConnectionAborted)) {
            throw ESocketError(platform::kWsaConnectionAborted);
          }
        } else {
          ResultCode = IoResultOf(reader.ReadContent(Content));
        }
        SetStep("can not close file " + N);
        // A streamed file stays open for its second pass during the post.
        if (ResultCode == 0 && !streamed) {
          reading = KeptOrThrow(reader);
        }
      }
    }
    if (ResultCode == 0) {
      SetStep("can not prepare network packet for file " + N);
      if (streamed) {
        formData->AddStreamedField(N, text.Boundary(), text);
      } else {
        formData->AddField(N, std::move(Content));
      }
      SetStep("can not add post data for file " + N);
      try {
        // The previous file's delete and the next file's read overlap
        // the receiver's work.
        client_.Post(Script, *formData, [this, &Path] {
          FinishPendingDelete();
          ReadAheadNext(Path);
        });
      } catch (...) {
        post_failure = ClassifyPostFailure(std::current_exception());
        post_error = ErrorMessageOf(std::current_exception());
        throw;
      }
      // Its text is out and was checked; closing a file only read can't
      // take that back.
      if (streamed) {
        Result<platform::File> kept = reader.KeepForDelete();
        if (kept.ok()) reading = std::move(kept).value();
      }
      sent = true;
      SetStep("can not free formData for file " + N);
      log_.WriteSentLine(N);
      formData.reset();
      SetStep("no error for file " + N);
    }
  } catch (const Exception&) {
    fail(std::current_exception());
  } catch (const std::bad_alloc&) {
    fail(std::current_exception());
  }
  // A reader still open (the reading failed or was broken off) is closed
  // before the file's fate is settled; a reader closed already says so.
  static_cast<void>(reader.Close());
  // Where the post never sent its request, the previous file's delete
  // comes before any line of this one.
  FinishPendingDelete();
  // A post that a stop broke off says nothing about the receiver.
  if (post_failure && StopRequested()) post_failure = PostFailure::kOther;
  if (ResultCode != 0) {
    ActivityLog::Fate fate =
        sent ? ActivityLog::Fate::kErased : ActivityLog::Fate::kKept;
    if (post_failure == PostFailure::kRefused) {
      // A file that could not be moved backs off like any refused one, so
      // a large file is not sent again at every tick.
      if (!rejected_path_.empty() && MoveRejected(Path, N)) {
        fate = ActivityLog::Fate::kMoved;
        retry_.FileDone(N);
      } else {
        retry_.FileRefused(N, cycle_began_);
      }
    }
    // Read without the lock: while a cycle runs, its thread is the only
    // writer.
    log_.WriteErrorLines(N, step_message_, ResultCode, fate);
    formData.reset();
  }
  if (sent) {
    retry_.FileDone(N);
    if (retry_.ReceiverWorked()) {
      Event(platform::EventType::kInformation,
            "Uploads to " + UrlForDisplay(Script) + " work again");
    }
  }
  // Only a file whose post succeeded is deleted, after this one's lines.
  if (sent) {
    pending_delete_ = PendingDelete{N, Path + N, read, std::move(reading)};
  }
  if (post_failure == PostFailure::kReceiver) {
    if (retry_.ReceiverFailed(cycle_began_)) {
      Event(platform::EventType::kWarning,
            "Uploads to " + UrlForDisplay(Script) +
                " are failing: " + OneLine(post_error));
    }
    return FileOutcome::kReceiverFailed;
  }
  return FileOutcome::kDone;
}

}  // namespace morvane
