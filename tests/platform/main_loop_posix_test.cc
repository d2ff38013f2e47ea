// The Linux main loop's waits: an idle loop with a watch set sleeps in one
// wait, a full inotify queue still reports a change, and a watched folder
// that goes away ends the watch without a spin.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/main_loop.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct ThreadUsage {
  long voluntary_switches;  // each wait that slept, once
  long cpu_us;
};

ThreadUsage UsageOfThisThread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return {usage.ru_nvcsw, usage.ru_utime.tv_sec * 1000000L +
                              usage.ru_utime.tv_usec +
                              usage.ru_stime.tv_sec * 1000000L +
                              usage.ru_stime.tv_usec};
}

long QueueLimit() {
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  long events = 0;
  limit >> events;
  return events;
}

class MainLoopPosixTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(folder_); }

  testing::TempDir dir_;
  const std::string folder_ = dir_.path() + "spool/";
  MainLoop loop_;
  int changes_ = 0;
};

TEST_F(MainLoopPosixTest, AnIdleLoopWithAWatchAndATimerSleepsInOneWait) {
  ASSERT_TRUE(loop_.StartWatch(folder_, [&] { ++changes_; }).ok());
  int ticks = 0;
  ASSERT_TRUE(loop_.StartTimer(60000, [&] { ++ticks; }).ok());
  const ThreadUsage before = UsageOfThisThread();
  testing::RunLoopFor(loop_, milliseconds(1500));
  const ThreadUsage after = UsageOfThisThread();
  // The wait itself, and the quit's wake-up: a loop that polled would
  // switch every few milliseconds.
  EXPECT_LE(after.voluntary_switches - before.voluntary_switches, 4);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(changes_, 0);
  loop_.StopTimer();
  loop_.StopWatch();
}

// More changes than inotify queues, while the loop is busy with a callback,
// and none of them of the listing's names: only the overflow can tell that
// something may have been missed, and it must make a change of its own.
TEST_F(MainLoopPosixTest, AnOverflowingQueueIsAChange) {
  const long limit = QueueLimit();
  ASSERT_GT(limit, 0);
  ASSERT_TRUE(loop_.StartWatch(folder_, [&] { ++changes_; }).ok());
  loop_.SetAlarm(milliseconds(1), [&] {
    for (long i = 0; i <= limit; ++i) {
      std::ofstream(folder_ + "n" + std::to_string(i) + ".tmp") << "x";
    }
    // Time to take in the whole queue, however long the files took.
    loop_.SetAlarm(milliseconds(1000), [&] { loop_.Quit(); });
  });
  testing::RunLoopFor(loop_, milliseconds(60000));
  EXPECT_EQ(changes_, 1);
  loop_.StopWatch();
}

TEST_F(MainLoopPosixTest, AWatchedFolderThatGoesAwayEndsTheWatchQuietly) {
  ASSERT_TRUE(loop_.StartWatch(folder_, [&] { ++changes_; }).ok());
  std::thread remover([&] {
    std::this_thread::sleep_for(milliseconds(100));
    fs::remove_all(folder_);
  });
  const ThreadUsage before = UsageOfThisThread();
  testing::RunLoopFor(loop_, milliseconds(1000));
  remover.join();
  const ThreadUsage after = UsageOfThisThread();
  EXPECT_EQ(changes_, 0);
  EXPECT_LE(after.voluntary_switches - before.voluntary_switches, 6);
  EXPECT_LT(after.cpu_us - before.cpu_us, 100000);
  // A folder made again under the same name is not watched: the watch was
  // of the folder that went.
  fs::create_directory(folder_);
  std::ofstream(folder_ + "late.txt") << "x";
  testing::RunLoopFor(loop_, milliseconds(300));
  EXPECT_EQ(changes_, 0);
}

}  // namespace
}  // namespace morvane::platform
