// UploadCycle: the service's whole job at each timer tick. Lists
// `Path` + "*.txt", reads each file, posts it, logs the outcome and deletes
// the file once its post has succeeded. A file whose read or post failed is
// kept for the next cycle. Runs on the main thread; RequestStop comes from
// the service thread.
#ifndef MORVANE_UPLOAD_UPLOAD_CYCLE_H_
#define MORVANE_UPLOAD_UPLOAD_CYCLE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "log/activity_log.h"
#include "platform/clock.h"
#include "upload/http_client.h"

namespace morvane {

class UploadCycle {
 public:
  UploadCycle(ActivityLog& log, HttpClient& client,
              platform::Clock& clock = platform::SystemClock())
      : log_(log), client_(client), clock_(clock) {}

  // For a start: "no error" in StepMessage. Must not overlap a cycle.
  void ResetStepMessage() { StepMessage = "no error"; }
  // For a start, after the configuration read: Busy false, stop cleared.
  void Arm();

  // One cycle. Does nothing while Busy or after RequestStop.
  void Run(const std::string& Path, const std::string& Script);

  // Takes no further file, aborts a post in flight through the client, and
  // waits until the file in hand is finished. Any thread but the cycle's.
  void RequestStop();

  // True while a cycle runs.
  std::atomic<bool> Busy{false};
  // The note of the step under way; the message line shows it.
  std::string StepMessage = "no error";

 private:
  void ProcessFile(const std::string& Path, const std::string& name,
                   const std::string& Script);
  bool BeginFile();
  void EndFile();

  ActivityLog& log_;
  HttpClient& client_;
  platform::Clock& clock_;
  std::mutex mu_;
  std::condition_variable file_done_;
  bool stop_requested_ = false;
  bool in_file_ = false;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_UPLOAD_CYCLE_H_
