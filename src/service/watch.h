// Watch: the spool folder's watch, which starts an upload cycle soon after
// a producer is done with a file, between the timer's ticks. Changes that
// come close together make one cycle, so a producer that drops many files
// causes few listings of the folder. The watch owns the main loop's alarm.
// Start and Stop come from any thread (the service thread); the cycles run
// on the loop's thread.
#ifndef MORVANE_SERVICE_WATCH_H_
#define MORVANE_SERVICE_WATCH_H_

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "base/error_code.h"
#include "platform/main_loop.h"

namespace morvane {

// When the cycle for a batch of changes is due: a quiet period after the
// batch's last change, yet no later than the longest wait after its first,
// so that a steady stream of changes still gets its cycles. A plain value
// that one thread at a time may use.
class ChangeBatch final {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  ChangeBatch(Duration quiet, Duration longest)
      : quiet_(quiet), longest_(longest) {}

  // A change seen at `now`. Returns when the batch's cycle is due.
  TimePoint Add(TimePoint now);
  // True when a batch waits and its cycle is due by `now`; the batch is
  // then taken, and the next change begins a new one.
  bool TakeIfDue(TimePoint now);
  bool Pending() const { return pending_; }
  // Only while Pending().
  TimePoint Due() const { return due_; }
  void Clear() { pending_ = false; }

 private:
  const Duration quiet_;
  const Duration longest_;
  bool pending_ = false;
  TimePoint first_{};
  TimePoint due_{};
};

class Watch final {
 public:
  static constexpr std::chrono::milliseconds kQuietPeriod{100};
  static constexpr std::chrono::milliseconds kLongestWait{500};

  // `on_cycle` runs on the loop's thread for each batch of changes.
  Watch(platform::MainLoop& loop, std::function<void()> on_cycle,
        std::chrono::milliseconds quiet = kQuietPeriod,
        std::chrono::milliseconds longest = kLongestWait)
      : loop_(loop), on_cycle_(std::move(on_cycle)), batch_(quiet, longest) {}
  ~Watch() { Stop(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Watches the folder of the listing `spool_path` + "*.txt", in place of
  // an earlier watch. Fails with the system's error when the folder can't
  // be watched; nothing is watched then.
  ErrorCode Start(const std::string& spool_path);
  // No cycle of the watch starts after this returns; one under way goes on.
  void Stop();

 private:
  // Loop thread.
  void OnChange();
  void OnAlarm();
  void SetAlarm(ChangeBatch::TimePoint due, ChangeBatch::TimePoint now);

  platform::MainLoop& loop_;
  const std::function<void()> on_cycle_;
  std::mutex mu_;
  bool on_ = false;
  ChangeBatch batch_;
};

}  // namespace morvane

#endif  // MORVANE_SERVICE_WATCH_H_
