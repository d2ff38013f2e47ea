// Timer over the real main loop: periods, enabling, collapsing of missed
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
  int ticks = 0;
  Timer timer(*loop_, [&] { ++ticks; });
  EXPECT_EQ(timer.Interval(), 5000u);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_TRUE(timer.SetInterval(10).ok());
  RunFor(milliseconds(200));
  EXPECT_EQ(ticks, 0);
}

TEST_F(TimerTest, FirstTickComesOnePeriodAfterEnablingThenEveryPeriod) {
  std::vector<Clock::time_point> ticks;
  std::thread::id tick_thread;
  Timer timer(*loop_, [&] {
    tick_thread = std::this_thread::get_id();
    ticks.push_back(Clock::now());
  });
  EXPECT_TRUE(timer.SetInterval(100).ok());
  const Clock::time_point enabled = Clock::now();
  EXPECT_TRUE(timer.SetEnabled(true).ok());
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
  std::atomic<int> running{0};
  int ticks = 0;
  Timer timer(*loop_, [&] {
    EXPECT_EQ(running.fetch_add(1), 0);
    ++ticks;
    if (ticks == 1) std::this_thread::sleep_for(milliseconds(500));
    running.fetch_sub(1);
  });
  EXPECT_TRUE(timer.SetInterval(50).ok());
  EXPECT_TRUE(timer.SetEnabled(true).ok());
  // One long tick (500 ms ≈ ten periods) and then ~250 ms more: without
  // collapsing there would be about 15 ticks.
  RunFor(milliseconds(800));
  EXPECT_GE(ticks, 2);
  EXPECT_LE(ticks, 9);
}

TEST_F(TimerTest, EnablingFromAnotherThreadAndDisabling) {
  std::atomic<int> ticks{0};
  Timer* self = nullptr;
  Timer timer(*loop_, [&] {
    if (++ticks == 3) {
      EXPECT_TRUE(self->SetEnabled(false).ok());
    }
  });
  self = &timer;
  EXPECT_TRUE(timer.SetInterval(20).ok());
  std::thread other([&] { EXPECT_TRUE(timer.SetEnabled(true).ok()); });
  other.join();
  RunFor(milliseconds(400));
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace morvane
