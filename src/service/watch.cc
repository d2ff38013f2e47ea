#include "service/watch.h"

#include <algorithm>

namespace morvane {

using Clock = std::chrono::steady_clock;

ChangeBatch::TimePoint ChangeBatch::Add(TimePoint now) {
  if (!pending_) {
    pending_ = true;
    first_ = now;
  }
  due_ = std::min(now + quiet_, first_ + longest_);
  return due_;
}

bool ChangeBatch::TakeIfDue(TimePoint now) {
  if (!pending_ || now < due_) return false;
  pending_ = false;
  return true;
}

ErrorCode Watch::Start(const std::string& spool_path) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    batch_.Clear();
    on_ = true;
  }
  const ErrorCode started =
      loop_.StartWatch(spool_path, [this] { OnChange(); });
  if (!started.ok()) {
    std::lock_guard<std::mutex> lock(mu_);
    on_ = false;
  }
  return started;
}

void Watch::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    on_ = false;
    batch_.Clear();
  }
  loop_.StopWatch();
  loop_.CancelAlarm();
}

void Watch::OnChange() {
  const Clock::time_point now = Clock::now();
  Clock::time_point due;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!on_) return;
    due = batch_.Add(now);
  }
  // An alarm that a Stop meanwhile could not cancel finds the watch off.
  SetAlarm(due, now);
}

void Watch::OnAlarm() {
  const Clock::time_point now = Clock::now();
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!on_ || !batch_.Pending()) return;
    if (!batch_.TakeIfDue(now)) {
      // The system's timer may end a little before this clock says.
      const Clock::time_point due = batch_.Due();
      lock.unlock();
      SetAlarm(due, now);
      return;
    }
  }
  // Changes that come while the cycle runs are taken in after it and make
  // one more cycle.
  on_cycle_();
}

void Watch::SetAlarm(Clock::time_point due, Clock::time_point now) {
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(due - now);
  loop_.SetAlarm(std::max(delay, std::chrono::milliseconds(1)),
                 [this] { OnAlarm(); });
}

}  // namespace morvane
