#include "platform/main_loop.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace morvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// One mutex guards the timer's state; the loop thread sleeps on the
// condition variable until the timer falls due or a Quit comes, so an idle
// service uses no CPU.
class MainLoop::Impl {
 public:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!quit_) {
      if (!timer_on_) {
        cv_.wait(lock);
        continue;
      }
      if (Clock::now() < due_) {
        cv_.wait_until(lock, due_);
        continue;
      }
      std::function<void()> tick = tick_;
      const unsigned generation = generation_;
      lock.unlock();
      tick();
      lock.lock();
      if (timer_on_ && generation == generation_) {
        const Clock::time_point now = Clock::now();
        due_ += period_;
        // Ticks that fell due while this one ran collapse into one, which
        // comes at once; the period counts again from there.
        if (due_ <= now) due_ = now;
      }
    }
    quit_ = false;  // a Quit is used up by the Run it ends
  }

  void Quit() {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
    cv_.notify_all();
  }

  void StartTimer(std::uint32_t period_ms, std::function<void()> tick) {
    std::lock_guard<std::mutex> lock(mu_);
    period_ = std::chrono::milliseconds(period_ms == 0 ? 1 : period_ms);
    tick_ = std::move(tick);
    due_ = Clock::now() + period_;
    timer_on_ = true;
    ++generation_;
    cv_.notify_all();
  }

  void StopTimer() {
    std::lock_guard<std::mutex> lock(mu_);
    timer_on_ = false;
    ++generation_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  bool timer_on_ = false;
  unsigned generation_ = 0;
  Clock::duration period_{};
  Clock::time_point due_{};
  std::function<void()> tick_;
};

MainLoop::MainLoop() : impl_(std::make_unique<Impl>()) {}
MainLoop::~MainLoop() = default;
void MainLoop::Run() { impl_->Run(); }
void MainLoop::Quit() { impl_->Quit(); }

// A condition-variable timer can't run out, so the start never fails here.
ErrorCode MainLoop::StartTimer(std::uint32_t period_ms,
                               std::function<void()> tick) {
  impl_->StartTimer(period_ms, std::move(tick));
  return kOk;
}

void MainLoop::StopTimer() { impl_->StopTimer(); }

}  // namespace morvane::platform
