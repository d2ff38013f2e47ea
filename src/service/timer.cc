#include "service/timer.h"

#include "base/exception.h"

namespace morvane {

TTimer::~TTimer() { loop_.StopTimer(); }

std::uint32_t TTimer::Interval() const {
  std::lock_guard<std::mutex> lock(mu_);
  return interval_;
}

void TTimer::SetInterval(std::uint32_t milliseconds) {
  std::lock_guard<std::mutex> lock(mu_);
  interval_ = milliseconds;
  if (enabled_) Arm();
}

bool TTimer::Enabled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return enabled_;
}

void TTimer::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mu_);
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled) {
    Arm();
  } else {
    loop_.StopTimer();
  }
}

void TTimer::Arm() {
  if (interval_ == 0) return;
  const ErrorCode started = loop_.StartTimer(interval_, [this] {
    if (OnTimer) OnTimer(this);
  });
  if (!started.ok()) {
    enabled_ = false;
    throw Exception("Not enough timers available");
  }
}

}  // namespace morvane
