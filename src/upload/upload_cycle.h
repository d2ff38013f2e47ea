// UploadCycle: the service's whole job at each timer tick. Lists
// `Path` + "*.txt", reads each file, posts it, logs the outcome and deletes
// the file once its post has succeeded. A file whose read or post failed is
// kept for the next cycle.
//
// Run() and everything it writes belong to the main thread; Arm() and
// ResetStepMessage() come from the service thread at a start, when no cycle
// runs; RequestStop() from the service thread at any time. Busy() and
// StepMessage() may be read from any thread.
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

class UploadCycle final {
 public:
  UploadCycle(ActivityLog& log, HttpClient& client,
              platform::Clock& clock = platform::SystemClock())
      : log_(log), client_(client), clock_(clock) {}

  // For a start: "no error" in StepMessage.
  void ResetStepMessage() { SetStep("no error"); }
  // For a start, after the configuration read: Busy false, the stop
  // cleared, and the client's posts allowed again.
  void Arm();

  // One cycle. Does nothing while Busy or after RequestStop.
  void Run(const std::string& Path, const std::string& Script);

  // Takes no further file, aborts a post in flight through the client, and
  // waits until the file in hand is finished. Any thread but the cycle's.
  void RequestStop();

  // True while a cycle runs.
  bool Busy() const { return busy_.load(); }
  // The note of the step under way; the message line shows it.
  std::string StepMessage() const;

 private:
  void ProcessFile(const std::string& Path, const std::string& name,
                   const std::string& Script);
  bool BeginFile();
  void EndFile();
  void SetStep(std::string note);
  void AppendToStep(const std::string& text);

  ActivityLog& log_;
  HttpClient& client_;
  platform::Clock& clock_;
  std::atomic<bool> busy_{false};

  mutable std::mutex step_mu_;
  std::string step_message_ = "no error";

  std::mutex mu_;
  std::condition_variable file_done_;
  bool stop_requested_ = false;
  bool in_file_ = false;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_UPLOAD_CYCLE_H_
