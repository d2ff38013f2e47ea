// Timer: the periodic timer whose ticks run on the main thread's loop.
// Created disabled with a period of 5000 ms; the period and the enabling may
// be set from any thread.
#ifndef MORVANE_SERVICE_TIMER_H_
#define MORVANE_SERVICE_TIMER_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "base/status.h"
#include "platform/main_loop.h"

namespace morvane {

class Timer final {
 public:
  // `on_tick` is called on the loop's thread at each tick.
  Timer(platform::MainLoop& loop, std::function<void()> on_tick)
      : loop_(loop), on_tick_(std::move(on_tick)) {}
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  std::uint32_t Interval() const;
  // A new period restarts an enabled timer.
  Status SetInterval(std::uint32_t milliseconds);
  bool Enabled() const;
  // Enabling fails with "Not enough timers available" when the system
  // can't provide the timer; the timer is then disabled.
  Status SetEnabled(bool enabled);

 private:
  Status Arm();

  platform::MainLoop& loop_;
  const std::function<void()> on_tick_;
  mutable std::mutex mu_;
  std::uint32_t interval_ = 5000;
  bool enabled_ = false;
};

}  // namespace morvane

#endif  // MORVANE_SERVICE_TIMER_H_
