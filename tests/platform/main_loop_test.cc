// The main loop's alarm and its watch on a spool folder, on both systems:
// callbacks on the loop's thread, a watch that reports exactly the
// listing's files closed after writing or moved in, failures for what
// can't be watched, and no callback once stopped.
#include "platform/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/run_loop.h"
#include "support/temp_dir.h"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary);
  out << bytes;
}

// A start that failed names its error.
::testing::AssertionResult Watching(ErrorCode error) {
  if (error.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "StartWatch failed: error " << error.code();
}

TEST(MainLoopAlarmTest, RunsOnceOnTheLoopThreadAndANewOneReplacesIt) {
  auto loop = std::make_unique<MainLoop>();
  int replaced_runs = 0;
  int runs = 0;
  std::thread::id alarm_thread;
  SteadyClock::duration took{};
  const SteadyClock::time_point set = SteadyClock::now();
  loop->SetAlarm(milliseconds(20), [&] { ++replaced_runs; });
  // From another thread, as a stop would.
  std::thread([&] {
    loop->SetAlarm(milliseconds(150), [&] {
      ++runs;
      took = SteadyClock::now() - set;
      alarm_thread = std::this_thread::get_id();
    });
  }).join();
  testing::RunLoopFor(*loop, milliseconds(600));
  EXPECT_EQ(replaced_runs, 0);
  EXPECT_EQ(runs, 1);
  EXPECT_GE(took, milliseconds(150));
  EXPECT_EQ(alarm_thread, std::this_thread::get_id());
}

TEST(MainLoopAlarmTest, NoAlarmRunsAfterACancelFromAnotherThread) {
  auto loop = std::make_unique<MainLoop>();
  int runs = 0;
  loop->SetAlarm(milliseconds(100), [&] { ++runs; });
  std::thread([&] { loop->CancelAlarm(); }).join();
  testing::RunLoopFor(*loop, milliseconds(400));
  EXPECT_EQ(runs, 0);
  // The loop's alarm works again afterwards, set from within a callback.
  loop->SetAlarm(milliseconds(10), [&] {
    loop->SetAlarm(milliseconds(10), [&] {
      ++runs;
      loop->Quit();
    });
  });
  EXPECT_TRUE(testing::RunLoopFor(*loop, milliseconds(10000)));
  EXPECT_EQ(runs, 1);
}

class MainLoopWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(Folder());
    fs::create_directory(Outside());
  }

  // The spool folder and one beside it, each with its final separator.
  std::string Folder() const { return dir_.path() + "spool" + Separator(); }
  std::string Outside() const { return dir_.path() + "outside" + Separator(); }
  std::string Separator() const { return std::string(1, dir_.path().back()); }

  // Starts watching `prefix` with a callback that counts and ends the run.
  ErrorCode Watch(const std::string& prefix) {
    return loop_->StartWatch(prefix, [this] {
      ++changes_;
      EXPECT_EQ(std::this_thread::get_id(), test_thread_);
      loop_->Quit();
    });
  }

  // Does `act` on another thread while the loop runs, then runs until a
  // change is reported or `limit` has passed.
  void RunWhile(const std::function<void()>& act, milliseconds limit) {
    std::thread actor(act);
    testing::RunLoopFor(*loop_, limit);
    actor.join();
  }

  testing::TempDir dir_;
  std::unique_ptr<MainLoop> loop_ = std::make_unique<MainLoop>();
  const std::thread::id test_thread_ = std::this_thread::get_id();
  int changes_ = 0;
};

TEST_F(MainLoopWatchTest, ReportsTheListingsFilesClosedAfterWritingOrMovedIn) {
  static const struct {
    const char* what;
    const char* prefix;  // after the folder
    std::function<void(const std::string& folder, const std::string& outside)>
        act;
    bool reported;
  } cases[] = {
      {"written and closed", "",
       [](const std::string& in, const std::string&) {
         WriteFile(in + "a.txt", "a\n");
       },
       true},
      {"the extension in capitals", "",
       [](const std::string& in, const std::string&) {
         WriteFile(in + "B.TXT", "b\n");
       },
       true},
      {"moved in from another folder", "",
       [](const std::string& in, const std::string& out) {
         WriteFile(out + "c.txt", "c\n");
         fs::rename(out + "c.txt", in + "c.txt");
       },
       true},
      {"renamed to its name in the folder", "",
       [](const std::string& in, const std::string&) {
         WriteFile(in + "d.part", "d\n");
         fs::rename(in + "d.part", in + "d.txt");
       },
       true},
      {"with the prefix's start", "in-",
       [](const std::string& in, const std::string&) {
         WriteFile(in + "in-e.txt", "e\n");
       },
       true},
      {"another extension", "",
       [](const std::string& in, const std::string&) {
         WriteFile(in + "f.tmp", "f\n");
       },
       false},
      {"more after the extension", "",
       [](const std::string& in, const std::string&) {
         WriteFile(in + "g.txt.part", "g\n");
       },
       false},
      {"without the prefix's start", "in-",
       [](const std::string& in, const std::string&) {
         WriteFile(in + "out-h.txt", "h\n");
       },
       false},
      {"in another folder", "",
       [](const std::string&, const std::string& out) {
         WriteFile(out + "i.txt", "i\n");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last watch first: Windows removes a folder only once no watch
    // holds it open.
    loop_->StopWatch();
    fs::remove_all(Folder());
    fs::create_directory(Folder());
    changes_ = 0;
    ASSERT_TRUE(Watching(Watch(Folder() + c.prefix)));
    const std::string in = Folder();
    const std::string out = Outside();
    if (c.reported) {
      RunWhile([&] { c.act(in, out); }, milliseconds(10000));
      EXPECT_GE(changes_, 1);
      continue;
    }
    RunWhile([&] { c.act(in, out); }, milliseconds(500));
    EXPECT_EQ(changes_, 0);
    // The watch was live all along: a file of the listing is reported.
    RunWhile([&] { WriteFile(in + c.prefix + "live.txt", "live\n"); },
             milliseconds(10000));
    EXPECT_GE(changes_, 1);
  }
  loop_->StopWatch();
}

TEST_F(MainLoopWatchTest, AFolderThatIsMissingOrAFileCantBeWatched) {
  WriteFile(dir_.path() + "plain", "not a folder\n");
  const std::string missing = dir_.path() + "missing" + Separator();
  const ErrorCode no_folder = Watch(missing);
  EXPECT_FALSE(no_folder.ok());
  // Windows says 2 or 3 for a missing folder, as its parts are found.
  EXPECT_TRUE(no_folder.code() == 2 || no_folder.code() == 3)
      << no_folder.code();
  // Linux says that it is no folder (267); Windows refuses a file's name
  // with a final separator as a name (123).
  const ErrorCode file = Watch(dir_.path() + "plain" + Separator());
  EXPECT_TRUE(file.code() == 267 || file.code() == 123) << file.code();
  // Neither left a watch behind, nor did the failures end the loop's use.
  RunWhile([&] { WriteFile(missing + "x.txt", "x\n"); }, milliseconds(300));
  EXPECT_EQ(changes_, 0);
  ASSERT_TRUE(Watching(Watch(Folder())));
  RunWhile([&] { WriteFile(Folder() + "y.txt", "y\n"); }, milliseconds(10000));
  EXPECT_GE(changes_, 1);
  loop_->StopWatch();
}

TEST_F(MainLoopWatchTest, NothingIsReportedOnceStoppedAndARestartWatchesAgain) {
  ASSERT_TRUE(Watching(Watch(Folder())));
  // Stopped from another thread while the loop runs, as a service's stop
  // does, then a file comes.
  RunWhile(
      [&] {
        loop_->StopWatch();
        WriteFile(Folder() + "a.txt", "a\n");
      },
      milliseconds(500));
  EXPECT_EQ(changes_, 0);
  // A second folder replaces the first.
  const std::string other = Outside();
  ASSERT_TRUE(Watching(Watch(Folder())));
  ASSERT_TRUE(Watching(Watch(other)));
  RunWhile([&] { WriteFile(Folder() + "b.txt", "b\n"); }, milliseconds(500));
  EXPECT_EQ(changes_, 0) << "the replaced watch still reported";
  RunWhile([&] { WriteFile(other + "c.txt", "c\n"); }, milliseconds(10000));
  EXPECT_GE(changes_, 1);
  loop_->StopWatch();
}

}  // namespace
}  // namespace morvane::platform
