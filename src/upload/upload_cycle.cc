#include "upload/upload_cycle.h"

#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "base/exception.h"
#include "platform/spool_files.h"
#include "upload/multipart_body.h"
#include "upload/spool_reader.h"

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

}  // namespace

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
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_requested_) return;
  }
  SetStep("can not perform FindFirst func");
  platform::DirectorySearch search;
  std::string name;
  if (!search.First(Path + "*.txt", &name)) return;
  do {
    if (!BeginFile()) break;
    try {
      ProcessFile(Path, name, Script);
    } catch (...) {
      EndFile();
      throw;
    }
    EndFile();
  } while (search.Next(&name));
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

void UploadCycle::ProcessFile(const std::string& Path, const std::string& N,
                              const std::string& Script) {
  SetStep("can not create formData");
  std::unique_ptr<MultipartBody> formData;
  SpoolReader reader;
  std::string Content;
  std::int32_t ResultCode = 0;
  bool sent = false;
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
    reader.Assign(Path + N);
    SetStep("can not reset file " + N);
    reader.Open();
    ResultCode = reader.TakeResult();
    SetStep("can not read data from file " + N);
    if (ResultCode == 0) {
      reader.ReadContent(Content);
      ResultCode = reader.TakeResult();
      SetStep("can not close file " + N);
      if (ResultCode == 0) {
        reader.Close();
        reader.CheckResult();
        SetStep("can not prepare network packet for file " + N);
        formData->AddField(N, std::move(Content));
        SetStep("can not add post data for file " + N);
        client_.Post(Script, *formData);
        sent = true;
        SetStep("can not free formData for file " + N);
        log_.WriteSentLine(N);
        formData.reset();
        SetStep("no error for file " + N);
      }
    }
  } catch (const Exception&) {
    fail(std::current_exception());
  } catch (const std::bad_alloc&) {
    fail(std::current_exception());
  }
  if (reader.IsOpen()) {
    reader.Close();
    reader.TakeResult();
  }
  if (ResultCode != 0) {
    // Read without the lock: while a cycle runs, its thread is the only
    // writer.
    log_.WriteErrorLines(N, step_message_, ResultCode, /*kept=*/!sent);
    formData.reset();
  }
  // Only a file whose post succeeded is deleted, and only as it was read;
  // any other is kept and taken again by the next cycle, so no text is ever
  // lost.
  if (sent &&
      !platform::DeleteSpoolFileIfUnchanged(Path + N, reader.Snapshot()).ok()) {
    log_.WriteEraseFailureLine(N);
  }
}

}  // namespace morvane
