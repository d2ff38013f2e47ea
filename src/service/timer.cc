/*
 * Keeps the period and the enabled flag under mu_ and mirrors them onto the loop's timer:
 * enabling, or a new period while enabled, arms it through Arm; disabling and destruction stop it.
 */
#include "service/timer.h"


namespace morvane {

Timer::~Timer() { loop_.StopTimer(); }

std::uint32_t Timer::Interval() const {
  std::lock_guard<std::mutex> lock(mu_);
  return interval_;
}

Status Timer::SetInterval(std::uint32_t milliseconds) {
  std::lock_guard<std::mutex> lock(mu_);
  interval_ = milliseconds;
  return enabled_ ? Arm() : Status();
}

bool Timer::Enabled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return enabled_;
}

Status Timer::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mu_);
  if (enabled == enabled_) return {};
  enabled_ = enabled;
  if (enabled) return Arm();
  loop_.StopTimer();
  return {};
}

// Runs with mu_ held by its caller; a period of 0 arms nothing, yet still counts as success.
Status Timer::Arm() {
  if (interval_ == 0) return {};
  const ErrorCode started = loop_.StartTimer(interval_, [this] {
    if (on_tick_) on_tick_();
  });
  if (started.ok()) return {};
  enabled_ = false;
  return Status::Failure("Not enough timers available", started.code());
}

}  // namespace morvane
