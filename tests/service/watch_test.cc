// The spool folder's watch: when a batch of changes gets its cycle (from
// tables of change times), and over the real main loop and a real folder,
// that changes close together make few cycles, that changes during a cycle
// make exactly one more, and that a stop ends it.
#include "service/watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_loop.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The cycles that changes at `changes` (ms from 0, in order) get, as ms
// from 0: each change first lets a batch that is due by then have its
// cycle, as the loop would have run its alarm before it.
std::vector<long> CyclesFor(const std::vector<long>& changes) {
  ChangeBatch batch(milliseconds(100), milliseconds(500));
  const Clock::time_point zero{};
  std::vector<long> cycles;
  auto cycle_if_due = [&](Clock::time_point now) {
    if (!batch.Pending()) return;
    const Clock::time_point due = batch.Due();
    if (batch.TakeIfDue(now)) {
      cycles.push_back(static_cast<long>(
          std::chrono::duration_cast<milliseconds>(due - zero).count()));
    }
  };
  for (long at : changes) {
    const Clock::time_point now = zero + milliseconds(at);
    cycle_if_due(now);
    batch.Add(now);
  }
  if (batch.Pending()) cycle_if_due(batch.Due());
  return cycles;
}

std::vector<long> Every(long step, long from, long to) {
  std::vector<long> times;
  for (long at = from; at <= to; at += step) times.push_back(at);
  return times;
}

TEST(ChangeBatchTest, ACycleComesAQuietPeriodAfterTheLastChangeAtMostTheLongestWaitAfterTheFirst) {
  static const struct {
    const char* what;
    std::vector<long> changes;
    std::vector<long> cycles;
  } cases[] = {
      {"one change", {0}, {100}},
      {"changes within the quiet period", {0, 50, 120}, {220}},
      {"two apart", {0, 100}, {100, 200}},
      {"far apart", {0, 1000, 1030}, {100, 1130}},
      {"a steady stream", Every(50, 0, 950), {500, 1000}},
      {"a burst", Every(1, 0, 300), {400}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CyclesFor(c.changes), c.cycles) << c.what;
  }
}

TEST(ChangeBatchTest, ABatchIsTakenOnceAndNotBeforeItIsDue) {
  ChangeBatch batch(milliseconds(100), milliseconds(500));
  const Clock::time_point zero{};
  EXPECT_FALSE(batch.TakeIfDue(zero));
  EXPECT_EQ(batch.Add(zero), zero + milliseconds(100));
  EXPECT_FALSE(batch.TakeIfDue(zero + milliseconds(99)));
  EXPECT_TRUE(batch.TakeIfDue(zero + milliseconds(100)));
  EXPECT_FALSE(batch.TakeIfDue(zero + milliseconds(200)));
  EXPECT_FALSE(batch.Pending());
  batch.Add(zero + milliseconds(300));
  batch.Clear();
  EXPECT_FALSE(batch.TakeIfDue(zero + milliseconds(1000)));
}

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(folder_); }

  void Drop(const std::string& name) const {
    std::ofstream(folder_ + name, std::ios::binary) << name << "\n";
  }

  testing::TempDir dir_;
  const std::string folder_ =
      dir_.path() + "spool" + std::string(1, dir_.path().back());
  std::unique_ptr<platform::MainLoop> loop_ =
      std::make_unique<platform::MainLoop>();
  std::vector<Clock::time_point> cycles_;
};

TEST_F(WatchTest, AClosedFileGetsOneCycleAboutTheQuietPeriodLater) {
  Watch watch(*loop_, [&] { cycles_.push_back(Clock::now()); });
  ASSERT_TRUE(watch.Start(folder_).ok());
  Clock::time_point dropped;
  std::thread producer([&] {
    std::this_thread::sleep_for(milliseconds(50));
    dropped = Clock::now();
    Drop("a.txt");
  });
  testing::RunLoopFor(*loop_, milliseconds(1500));
  producer.join();
  ASSERT_EQ(cycles_.size(), 1u);
  EXPECT_GE(cycles_[0] - dropped, Watch::kQuietPeriod);
  EXPECT_LT(cycles_[0] - dropped, milliseconds(1000));
}

// The cycles of a burst: none while files keep coming but once per longest
// wait, and the last one after the last file was closed, so that none is
// left for the timer.
TEST_F(WatchTest, ABurstMakesFewCyclesAndTheLastComesAfterTheLastFile) {
  constexpr int kFiles = 1000;
  Watch watch(*loop_, [&] {
    cycles_.push_back(Clock::now());
    std::this_thread::sleep_for(milliseconds(20));  // a cycle takes time
  });
  ASSERT_TRUE(watch.Start(folder_).ok());
  Clock::time_point first, last;
  std::thread producer([&] {
    first = Clock::now();
    for (int i = 0; i < kFiles; ++i) Drop("f" + std::to_string(i) + ".txt");
    last = Clock::now();
  });
  // Quits once no cycle has come for a second after the burst.
  std::thread quitter([&] {
    producer.join();
    std::this_thread::sleep_for(milliseconds(1500));
    loop_->Quit();
  });
  testing::RunLoopFor(*loop_, milliseconds(120000));
  quitter.join();
  ASSERT_FALSE(cycles_.empty());
  const auto burst = std::chrono::duration_cast<milliseconds>(last - first);
  EXPECT_LE(cycles_.size(),
            static_cast<std::size_t>(burst / Watch::kLongestWait) + 2)
      << "burst of " << burst.count() << " ms";
  EXPECT_GE(cycles_.back(), last);
}

TEST_F(WatchTest, ChangesDuringACycleMakeExactlyOneMoreAfterIt) {
  Clock::time_point first_ended;
  Watch watch(*loop_, [&] {
    cycles_.push_back(Clock::now());
    if (cycles_.size() == 1) {
      // Producers finish files while this cycle runs.
      for (int i = 0; i < 50; ++i) Drop("during" + std::to_string(i) + ".txt");
      std::this_thread::sleep_for(milliseconds(300));
      first_ended = Clock::now();
    }
  });
  ASSERT_TRUE(watch.Start(folder_).ok());
  Drop("a.txt");
  testing::RunLoopFor(*loop_, milliseconds(2000));
  ASSERT_EQ(cycles_.size(), 2u);
  EXPECT_GE(cycles_[1], first_ended);
}

TEST_F(WatchTest, AStopEndsABatchThatWaitsAndARestartWatchesAgain) {
  // A long quiet period, so that the stop surely comes before it is over.
  Watch watch(*loop_, [&] { cycles_.push_back(Clock::now()); },
              milliseconds(1000), milliseconds(2000));
  ASSERT_TRUE(watch.Start(folder_).ok());
  std::thread operator_thread([&] {
    Drop("a.txt");
    std::this_thread::sleep_for(milliseconds(200));  // the change is in
    watch.Stop();
    Drop("b.txt");
  });
  testing::RunLoopFor(*loop_, milliseconds(2500));
  operator_thread.join();
  EXPECT_TRUE(cycles_.empty());
  ASSERT_TRUE(watch.Start(folder_).ok());
  Drop("c.txt");
  testing::RunLoopFor(*loop_, milliseconds(2500));
  EXPECT_EQ(cycles_.size(), 1u);
}

TEST_F(WatchTest, AFolderThatCantBeWatchedFailsTheStart) {
  Watch watch(*loop_, [&] { cycles_.push_back(Clock::now()); });
  const ErrorCode started =
      watch.Start(dir_.path() + "missing" + std::string(1, dir_.path().back()));
  EXPECT_FALSE(started.ok());
  Drop("a.txt");
  testing::RunLoopFor(*loop_, milliseconds(500));
  EXPECT_TRUE(cycles_.empty());
}

}  // namespace
}  // namespace morvane
