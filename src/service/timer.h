// TTimer: the periodic timer whose ticks run on the main thread's loop.
// Created disabled with a period of 5000 ms; the period and the enabling may
// be set from any thread.
#ifndef MORVANE_SERVICE_TIMER_H_
#define MORVANE_SERVICE_TIMER_H_

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/main_loop.h"

namespace morvane {

class TTimer final {
 public:
  explicit TTimer(platform::MainLoop& loop) : loop_(loop) {}
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  std::uint32_t Interval() const;
  // A new period restarts an enabled timer.
  void SetInterval(std::uint32_t milliseconds);
  bool Enabled() const;
  // Enabling raises Exception "Not enough timers available" when the system
  // can't provide the timer.
  void SetEnabled(bool enabled);

  // Called on the loop's thread at each tick.
  std::function<void(TTimer* sender)> OnTimer;

 private:
  void Arm();

  platform::MainLoop& loop_;
  mutable std::mutex mu_;
  std::uint32_t interval_ = 5000;
  bool enabled_ = false;
};

}  // namespace morvane

#endif  // MORVANE_SERVICE_TIMER_H_
