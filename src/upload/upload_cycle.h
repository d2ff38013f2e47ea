// UploadCycle: the service's whole job at each timer tick. Lists
// `Path` + "*.txt", reads each file, posts it, logs the outcome and deletes
// the file once its post has succeeded. A file whose read or post failed is
// kept for the next cycle. A failing receiver ends the cycle after one file
// and makes later cycles back off; a refused file backs off on its own or
// is moved to the rejected folder.
//
// Run() and everything it writes belong to the main thread; Arm() and
// ResetStepMessage() come from the service thread at a start, when no cycle
// runs; RequestStop() from the service thread at any time. Busy() and
// StepMessage() may be read from any thread.
#ifndef MORVANE_UPLOAD_UPLOAD_CYCLE_H_
#define MORVANE_UPLOAD_UPLOAD_CYCLE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "log/activity_log.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/file.h"
#include "upload/http_client.h"
#include "upload/retry_policy.h"
#include "upload/spool_text.h"

namespace morvane {

class UploadCycle final {
 public:
  // The time that backoffs are measured in; a seam for tests.
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

  UploadCycle(ActivityLog& log, HttpClient& client,
              platform::Clock& clock = platform::SystemClock(),
              SteadyNow steady_now = std::chrono::steady_clock::now)
      : log_(log),
        client_(client),
        clock_(clock),
        steady_now_(std::move(steady_now)) {}

  // For a start: "no error" in StepMessage.
  void ResetStepMessage() { SetStep("no error"); }
  // For a start, after the configuration read: Busy false, the stop
  // cleared, and the client's posts allowed again.
  void Arm();

  // For a start, with Arm(): the timer period that every backoff starts
  // from, and the folder (with its final separator) that refused files are
  // moved to; empty: they stay and back off. Forgets every backoff.
  void SetFailureHandling(std::chrono::milliseconds timer_period,
                          std::string RejectedPath);

  // Files larger than `size` bytes are streamed in two passes instead of
  // read whole (kLargestHeldFile unless set; tests stream small files).
  // Only while no cycle runs.
  void SetLargestHeldFile(std::uint64_t size) { largest_held_file_ = size; }

  // Before the first cycle: entries for the event log at an outage's start
  // and end; called on the cycle's thread, once per change, never per file.
  void SetEventHandler(
      std::function<void(platform::EventType type, const std::string& text)>
          handler) {
    on_event_ = std::move(handler);
  }

  // One cycle. Does nothing while Busy, after RequestStop, or while a
  // failing receiver's backoff lasts.
  void Run(const std::string& Path, const std::string& Script);

  // Takes no further file, aborts a post in flight through the client, and
  // waits until the file in hand is finished. Any thread but the cycle's.
  void RequestStop();

  // True while a cycle runs.
  bool Busy() const { return busy_.load(); }
  // The note of the step under way; the message line shows it.
  std::string StepMessage() const;

 private:
  enum class FileOutcome { kDone, kReceiverFailed };
  FileOutcome ProcessFile(const std::string& Path, const std::string& name,
                          const std::string& Script);
  // Moves a refused file into the rejected folder, under its own name or,
  // when that is taken, with ".1", ".2", ... added. False when it can't.
  bool MoveRejected(const std::string& Path, const std::string& name);
  bool StopRequested();
  void Event(platform::EventType type, const std::string& text);
  bool BeginFile();
  void EndFile();
  // Deletes the sent file that waits for it, if any (see pending_delete_).
  void FinishPendingDelete();
  void SetStep(std::string note);
  void AppendToStep(const std::string& text);

  ActivityLog& log_;
  HttpClient& client_;
  std::function<void(platform::EventType type, const std::string& text)>
      on_event_;
  platform::Clock& clock_;
  SteadyNow steady_now_;
  std::atomic<bool> busy_{false};

  // Set at a start; used by the cycle's thread.
  RetryPolicy retry_;
  std::string rejected_path_;
  RetryPolicy::TimePoint cycle_began_{};
  std::uint64_t largest_held_file_ = kLargestHeldFile;

  // A sent file is deleted while the receiver works on the next file's
  // post (once that request is out), or before anything else happens to
  // the next file, or at the cycle's end, whichever comes first. The file
  // stays "in hand" for RequestStop until then.
  struct PendingDelete {
    std::string name;  // as listed
    std::string full_name;
    platform::FileSnapshot read;
    platform::File reading;
  };
  std::optional<PendingDelete> pending_delete_;

  // The next file's text, read while the current post waits for its
  // answer; its turn takes it instead of reading the file again. Only a
  // small file that read without a fault is kept; the rest are read in
  // their turn as ever. Dropped at the cycle's end.
  struct ReadAhead {
    std::string name;
    std::string content;
    platform::FileSnapshot read;
    platform::File reading;  // open on Linux, for the delete
  };
  void ReadAheadNext(const std::string& Path);
  const std::string* next_name_ = nullptr;  // the listing's next, if any
  std::optional<ReadAhead> read_ahead_;

  mutable std::mutex step_mu_;
  std::string step_message_ = "no error";

  std::mutex mu_;
  std::condition_variable file_done_;
  bool stop_requested_ = false;
  bool in_file_ = false;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_UPLOAD_CYCLE_H_
