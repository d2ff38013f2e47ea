// UploadCycle: the service's whole job at each timer tick. Lists the spool
// folder for "*.txt", and for each file reads it, posts it and settles the
// attempt: the file's log lines, its delete once its post has succeeded
// (or its move to the rejected folder), the backoffs and the events. A file
// whose read or post failed is kept for the next cycle. A failing receiver
// ends the cycle after one file and makes later cycles back off; a refused
// file backs off on its own or is moved to the rejected folder. With
// "Connections" above 1, that many posts run at once on threads of their
// own, started in the cycle's order; reading, settling and deleting stay on
// the cycle's thread, so each file's lines are written together.
//
// Run() and everything it writes belong to the cycle's thread (the main
// thread); Arm() and Configure() come from the service thread at a start
// and take effect at the next cycle; RequestStop() from the service thread
// at any time. Busy() and StepMessage() may be read from any thread.
#ifndef MORVANE_UPLOAD_UPLOAD_CYCLE_H_
#define MORVANE_UPLOAD_UPLOAD_CYCLE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "config/configuration.h"
#include "log/activity_log.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "upload/http_client.h"
#include "upload/multipart_body.h"
#include "upload/post_result.h"
#include "upload/retry_policy.h"
#include "upload/settle.h"
#include "upload/spool_text.h"

namespace morvane {

class PostWorkers;
class SpoolPipeline;

class UploadCycle final {
 public:
  // The time that backoffs are measured in; a seam for tests.
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
  using EventHandler =
      std::function<void(platform::EventType type, const std::string& text)>;

  UploadCycle(ActivityLog& log, HttpClient& client,
              platform::Clock& clock = platform::SystemClock(),
              SteadyNow steady_now = std::chrono::steady_clock::now)
      : log_(log),
        client_(client),
        clock_(clock),
        steady_now_(std::move(steady_now)) {}

  // For a start: "no error" in StepMessage.
  void ResetStepMessage() { SetStep("no error"); }
  // For a start, before the configuration is handed over: Busy false, the
  // stop cleared, the client's posts allowed again, and every backoff
  // forgotten at the next cycle.
  void Arm();

  // The settings every later cycle works with: the spool folder and the
  // URL, the rejected folder (with its final separator; empty: refused
  // files stay and back off), the client's CAFile, timeout, KeepAlive and
  // proxy, how many posts run at once, and the timer period that every
  // backoff starts from. Copied; the next cycle takes them over on its own
  // thread.
  void Configure(const Configuration& config,
                 std::chrono::milliseconds timer_period);

  // Files larger than `size` bytes are streamed in two passes instead of
  // read whole (kLargestHeldFile unless set; tests stream small files).
  // Only while no cycle runs.
  void SetLargestHeldFile(std::uint64_t size) { largest_held_file_ = size; }

  // Before the first cycle: entries for the event log at an outage's start
  // and end; called on the cycle's thread, once per change, never per file.
  void SetEventHandler(EventHandler handler) { on_event_ = std::move(handler); }

  // One cycle. Does nothing while Busy, after RequestStop, or while a
  // failing receiver's backoff lasts.
  void Run();

  // Takes no further file, aborts every post in flight through the client,
  // and waits until each file in hand is finished. Any thread but the
  // cycle's.
  void RequestStop();

  // A connection kept open at a cycle's end waits for the next tick only
  // when that tick comes this soon; otherwise the cycle closes it, as the
  // receiver would close it meanwhile anyway.
  static constexpr std::chrono::milliseconds kLongestIdleConnection{5000};

  // True while a cycle runs.
  bool Busy() const { return busy_.load(); }
  // The note of the step under way; the message line shows it.
  std::string StepMessage() const;

 private:
  // What the cycle's thread works with, taken over from Configure.
  struct Settings {
    Configuration config;
    std::chrono::milliseconds timer_period{5000};
  };

  // Takes over the settings of the last Configure, if new.
  void TakeSettings();
  // The files of the pipeline one after the other, each post overlapping
  // the previous file's delete and the next one's read. False when the
  // listing was not gone through (a failing receiver, a stop).
  bool PostOneByOne(SpoolPipeline& pipeline);
  // The same with up to `connections` posts at once.
  bool PostInParallel(SpoolPipeline& pipeline, std::size_t connections);
  // The posts under way in PostInParallel, and what it decided so far.
  struct Parallel;
  // Reads and starts files while the posts under way leave room.
  void StartPosts(SpoolPipeline& pipeline, PostWorkers& workers,
                  Parallel& parallel);
  // Takes the post that ended back into the pipeline and settles it.
  void EndPost(SpoolPipeline& pipeline, Parallel& parallel, std::size_t id,
               PostResult result, bool out_of_memory);
  // Settles the pipeline's file in its turn; a sent one is deleted at
  // once, as this thread does not wait for an answer.
  void SettleInParallel(SpoolPipeline& pipeline, Parallel& parallel,
                        Attempt& attempt);
  // One file's turn: read, post, settle. False when the receiver failed.
  bool TakeFile(SpoolPipeline& pipeline, const std::string& name);
  // Reads one file into a new *body; the attempt's step is kPost when the
  // body is ready to go, else the step that failed.
  Attempt Prepare(SpoolPipeline& pipeline, const std::string& name,
                  std::unique_ptr<MultipartBody>* body);
  // Takes the post's outcome into the attempt.
  void Posted(Attempt& attempt, PostResult post);
  // Settles the attempt of the pipeline's file in its turn and carries it
  // out; a sent file waits in the pipeline for its delete. False when the
  // receiver failed.
  bool SettleFile(SpoolPipeline& pipeline, Attempt& attempt);
  // Carries out what the settlement decided.
  void CarryOut(const Attempt& attempt, const Settlement& settled);
  // Moves a refused file into the rejected folder, under its own name or,
  // when that is taken, with ".1", ".2", ... added; the failure says why
  // in the system's words.
  Status MoveRejected(const std::string& name);

  bool StopRequested();
  bool BeginFile();
  void EndFile();
  void SetStep(std::string note);

  ActivityLog& log_;
  HttpClient& client_;
  platform::Clock& clock_;
  SteadyNow steady_now_;
  EventHandler on_event_;
  std::atomic<bool> busy_{false};

  // The cycle's thread's own.
  Settings settings_;
  // The folder refused files go to, with its final separator; empty when
  // none is set or it can't be used (see Configure).
  std::string rejected_path_;
  RetryPolicy retry_;
  RetryPolicy::TimePoint cycle_began_{};
  bool file_sent_in_cycle_ = false;
  // The outage's wait doubled in this cycle already.
  bool receiver_failed_in_cycle_ = false;
  bool move_failing_ = false;
  std::uint64_t largest_held_file_ = kLargestHeldFile;

  mutable std::mutex step_mu_;
  std::string step_message_ = "no error";

  std::mutex mu_;
  std::condition_variable file_done_;
  bool stop_requested_ = false;
  // Files are in hand: being read, posted, settled or waiting for their
  // delete.
  bool in_file_ = false;
  // Handed over by Configure and Arm.
  Settings pending_;
  std::uint64_t pending_generation_ = 0;
  std::uint64_t taken_generation_ = 0;
  bool reset_pending_ = true;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_UPLOAD_CYCLE_H_
