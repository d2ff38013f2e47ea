// TTimer over the real main loop: periods, enabling, collapsing of missed
// ticks. Periods are short and bounds generous: the machine may be loaded.
#include "service/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/main_loop.h"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { loop_ = std::make_unique<platform::MainLoop>(); }
  // Runs the loop on this thread for `duration`.
  void RunFor(milliseconds duration) {
    std::thread stopper([&] {
      std::this_thread::sleep_for(duration);
      loop_->Quit();
    });
    loop_->Run();
    stopper.join();
  }

  std::unique_ptr<platform::MainLoop> loop_;
};

TEST_F(TimerTest, CreatedDisabledWithFiveSeconds) {
  TTimer timer(*loop_);
  int ticks = 0;
  timer.OnTimer = [&](TTimer*) { ++ticks; };
  EXPECT_EQ(timer.Interval(), 5000u);
  EXPECT_FALSE(timer.Enabled());
  timer.SetInterval(10);
  RunFor(milliseconds(200));
  EXPECT_EQ(ticks, 0);
}

TEST_F(TimerTest, FirstTickComesOnePeriodAfterEnablingThenEveryPeriod) {
  TTimer timer(*loop_);
  std::vector<Clock::time_point> ticks;
  std::thread::id tick_thread;
  timer.OnTimer = [&](TTimer* sender) {
    EXPECT_EQ(sender, &timer);
    tick_thread = std::this_thread::get_id();
    ticks.push_back(Clock::now());
  };
  timer.SetInterval(100);
  const Clock::time_point enabled = Clock::now();
  timer.SetEnabled(true);
  RunFor(milliseconds(1050));
  EXPECT_EQ(tick_thread, std::this_thread::get_id());  // the loop's thread
  ASSERT_GE(ticks.size(), 5u);
  EXPECT_LE(ticks.size(), 11u);
  EXPECT_GE(ticks.front() - enabled, milliseconds(95));
  for (size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_GE(ticks[i] - ticks[i - 1], milliseconds(50)) << "tick " << i;
  }
}

TEST_F(TimerTest, TicksNeverOverlapAndMissedTicksCollapse) {
  TTimer timer(*loop_);
  std::atomic<int> running{0};
  int ticks = 0;
  timer.OnTimer = [&](TTimer*) {
    EXPECT_EQ(running.fetch_add(1), 0);
    ++ticks;
    if (ticks == 1) std::this_thread::sleep_for(milliseconds(500));
    running.fetch_sub(1);
  };
  timer.SetInterval(50);
  timer.SetEnabled(true);
  // One long tick (500 ms ≈ ten periods) and then ~250 ms more: without
  // collapsing there would be about 15 ticks.
  RunFor(milliseconds(800));
  EXPECT_GE(ticks, 2);
  EXPECT_LE(ticks, 9);
}

TEST_F(TimerTest, EnablingFromAnotherThreadAndDisabling) {
  TTimer timer(*loop_);
  std::atomic<int> ticks{0};
  timer.OnTimer = [&](TTimer* sender) {
    if (++ticks == 3) sender->SetEnabled(false);
  };
  timer.SetInterval(20);
  std::thread other([&] { timer.SetEnabled(true); });
  other.join();
  RunFor(milliseconds(400));
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace morvane
