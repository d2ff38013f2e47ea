#include "platform/main_loop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace morvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A queue guarded by one mutex; the loop thread sleeps on the condition
// variable until a task arrives or the timer falls due, so an idle service
// uses no CPU.
class PosixMainLoop : public MainLoop {
 public:
  void Run() override {
    std::unique_lock<std::mutex> lock(mu_);
    while (!quit_) {
      if (!tasks_.empty()) {
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
        continue;
      }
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

  void Quit() override {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
    cv_.notify_all();
  }

  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(task));
    cv_.notify_all();
  }

  bool StartTimer(std::uint32_t period_ms,
                  std::function<void()> tick) override {
    std::lock_guard<std::mutex> lock(mu_);
    period_ = std::chrono::milliseconds(period_ms == 0 ? 1 : period_ms);
    tick_ = std::move(tick);
    due_ = Clock::now() + period_;
    timer_on_ = true;
    ++generation_;
    cv_.notify_all();
    return true;
  }

  void StopTimer() override {
    std::lock_guard<std::mutex> lock(mu_);
    timer_on_ = false;
    ++generation_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  bool timer_on_ = false;
  unsigned generation_ = 0;
  Clock::duration period_{};
  Clock::time_point due_{};
  std::function<void()> tick_;
};

}  // namespace

std::unique_ptr<MainLoop> NewMainLoop() {
  return std::make_unique<PosixMainLoop>();
}

}  // namespace morvane::platform
