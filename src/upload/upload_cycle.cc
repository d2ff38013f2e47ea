#include "upload/upload_cycle.h"

#include <chrono>
#include <memory>
#include <new>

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
  Busy = false;
}

void UploadCycle::Run(const std::string& Path, const std::string& Script) {
  if (Busy.exchange(true)) return;
  BusyGuard guard(Busy);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_requested_) return;
  }
  StepMessage = "can not perform FindFirst func";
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
  // A post can begin just after a disconnect, so the disconnect is repeated
  // until the file in hand is finished.
  do {
    lock.unlock();
    client_.Disconnect();
    lock.lock();
  } while (!file_done_.wait_for(lock, std::chrono::milliseconds(50),
                                [this] { return !in_file_; }));
}

void UploadCycle::ProcessFile(const std::string& Path, const std::string& N,
                              const std::string& Script) {
  StepMessage = "can not create formData";
  std::unique_ptr<MultipartBody> formData;
  SpoolReader reader;
  std::string Content;
  std::int32_t ResultCode = 0;
  bool sent = false;
  try {
    formData = std::make_unique<MultipartBody>(clock_);
    StepMessage = "can not assign file " + N;
    Content.clear();
    reader.Assign(Path + N);
    StepMessage = "can not reset file " + N;
    reader.Open();
    ResultCode = reader.TakeResult();
    StepMessage = "can not read data from file " + N;
    if (ResultCode == 0) {
      reader.ReadContent(Content);
      ResultCode = reader.TakeResult();
      StepMessage = "can not close file " + N;
      if (ResultCode == 0) {
        reader.Close();
        reader.CheckResult();
        StepMessage = "can not prepare network packet for file " + N;
        formData->AddField(N, std::move(Content));
        StepMessage = "can not add post data for file " + N;
        client_.Post(Script, *formData);
        sent = true;
        StepMessage = "can not free formData for file " + N;
        log_.WriteSentLine(N);
        formData.reset();
        StepMessage = "no error for file " + N;
      }
    }
  } catch (const Exception& e) {
    StepMessage += "\n" + e.Message();
    ResultCode = -1;
  } catch (const std::bad_alloc&) {
    StepMessage += "\nOut of memory";
    ResultCode = -1;
  }
  if (reader.IsOpen()) {
    reader.Close();
    reader.TakeResult();
  }
  if (ResultCode != 0) {
    log_.WriteErrorLines(N, StepMessage, ResultCode, /*kept=*/!sent);
    formData.reset();
  }
  // Only a file whose post succeeded is deleted; any other is kept and taken
  // again by the next cycle, so no text is ever lost.
  if (sent && !platform::DeleteSpoolFile(Path + N).ok()) {
    log_.WriteEraseFailureLine(N);
  }
}

}  // namespace morvane
