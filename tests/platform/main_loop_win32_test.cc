// The Windows main loop: ticks on the loop's thread, the timer armed and
// stopped from other threads, ticks that never nest, errors that leave Run,
// and a session's end that leaves the loop running.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/main_loop.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"

namespace morvane::platform {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// A start that failed names its error, which tells a missing window from a
// timer the system refused.
::testing::AssertionResult Started(ErrorCode error) {
  if (error.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "StartTimer failed: error " << error.code();
}

// Ends a loop that a test leaves running by mistake, so a failure shows as
// a failed expectation rather than a hung test program.
class Watchdog {
 public:
  Watchdog(MainLoop& loop, milliseconds limit)
      : thread_([this, &loop, limit] {
          HANDLE wait = event_;
          if (WaitForSingleObject(wait, static_cast<DWORD>(limit.count())) ==
              WAIT_TIMEOUT) {
            fired_ = true;
            loop.Quit();
          }
        }) {}
  ~Watchdog() {
    SetEvent(event_);
    thread_.join();
    CloseHandle(event_);
  }
  bool fired() const { return fired_; }

 private:
  HANDLE event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

TEST(Win32MainLoopTest, QuitBeforeRunIsUsedUpByThatRun) {
  auto loop = std::make_unique<MainLoop>();
  loop->Quit();
  loop->Run();  // returns at once
  bool ran = false;
  ASSERT_TRUE(Started(loop->StartTimer(10, [&] {
    ran = true;
    loop->Quit();
  })));
  Watchdog watchdog(*loop, milliseconds(20000));
  loop->Run();
  loop->StopTimer();
  EXPECT_FALSE(watchdog.fired()) << "the second Run did not tick";
  EXPECT_TRUE(ran);
}

TEST(Win32MainLoopTest, AnErrorInATickLeavesRunAndTheLoopRunsAgain) {
  auto loop = std::make_unique<MainLoop>();
  ASSERT_TRUE(Started(
      loop->StartTimer(10, [] { throw std::runtime_error("tick failed"); })));
  {
    Watchdog watchdog(*loop, milliseconds(20000));
    EXPECT_THROW(loop->Run(), std::runtime_error);
  }
  bool ran = false;
  ASSERT_TRUE(Started(loop->StartTimer(10, [&] {
    ran = true;
    loop->Quit();
  })));
  Watchdog watchdog(*loop, milliseconds(20000));
  loop->Run();
  loop->StopTimer();
  EXPECT_TRUE(ran);
}

TEST(Win32MainLoopTest, TimerStartedOnAnotherThreadTicksOnTheLoopThread) {
  auto loop = std::make_unique<MainLoop>();
  const DWORD loop_thread = GetCurrentThreadId();
  constexpr milliseconds kPeriod(200);
  std::atomic<int> ticks{0};
  std::atomic<DWORD> tick_thread{0};
  SteadyClock::time_point started;
  SteadyClock::duration first_tick{};
  bool start_ok = false;
  std::thread starter;
  // Started from a first tick, once the loop runs, so the start waits for
  // the loop thread's SetTimer and reports its outcome.
  ASSERT_TRUE(Started(loop->StartTimer(10, [&] {
    if (starter.joinable()) return;
    starter = std::thread([&] {
      started = SteadyClock::now();
      start_ok = loop->StartTimer(kPeriod.count(),
                                  [&] {
                                    if (ticks.fetch_add(1) == 0) {
                                      first_tick = SteadyClock::now() - started;
                                    }
                                    tick_thread = GetCurrentThreadId();
                                    if (ticks == 3) loop->Quit();
                                  })
                     .ok();
    });
  })));
  Watchdog watchdog(*loop, milliseconds(30000));
  loop->Run();
  loop->StopTimer();
  starter.join();
  ASSERT_FALSE(watchdog.fired()) << "fewer than 3 ticks in 30 s";
  EXPECT_TRUE(start_ok);
  EXPECT_EQ(tick_thread, loop_thread);
  // The system may round a timer a little short; never by half a period.
  EXPECT_GE(first_tick, kPeriod / 2);
}

TEST(Win32MainLoopTest,
     TimerStartedBeforeRunFromAnotherThreadTicksOnceRunning) {
  auto loop = std::make_unique<MainLoop>();
  std::atomic<int> ticks{0};
  bool start_ok = false;
  std::thread([&] {
    start_ok = loop->StartTimer(50,
                                [&] {
                                  if (++ticks == 2) loop->Quit();
                                })
                   .ok();
  }).join();
  EXPECT_TRUE(start_ok);
  Watchdog watchdog(*loop, milliseconds(30000));
  loop->Run();
  loop->StopTimer();
  EXPECT_FALSE(watchdog.fired()) << "the timer never ticked";
  EXPECT_EQ(ticks, 2);
}

TEST(Win32MainLoopTest, NoTickStartsAfterStopTimerReturnsOnAnotherThread) {
  auto loop = std::make_unique<MainLoop>();
  std::atomic<int> started_ticks{0};
  std::atomic<int> ticks_at_stop{-1};
  ASSERT_TRUE(Started(loop->StartTimer(20, [&] { ++started_ticks; })));
  std::thread stopper([&] {
    while (started_ticks < 3) Sleep(5);
    loop->StopTimer();
    ticks_at_stop = started_ticks.load();
    Sleep(300);  // fifteen periods in which no tick may start
    loop->Quit();
  });
  Watchdog watchdog(*loop, milliseconds(30000));
  loop->Run();
  stopper.join();
  ASSERT_FALSE(watchdog.fired());
  EXPECT_EQ(started_ticks, ticks_at_stop);
}

TEST(Win32MainLoopTest, ATickThatPumpsMessagesNeverGetsASecondTickInside) {
  auto loop = std::make_unique<MainLoop>();
  std::atomic<int> depth{0};
  int deepest = 0;
  int ticks = 0;
  ASSERT_TRUE(Started(loop->StartTimer(20, [&] {
    deepest = std::max(deepest, ++depth);
    if (++ticks == 1) {
      // A modal loop inside the tick (as a message
      // box would run), for many timer periods.
      const SteadyClock::time_point end =
          SteadyClock::now() + milliseconds(300);
      while (SteadyClock::now() < end) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&message);
          DispatchMessageA(&message);
        }
        Sleep(5);
      }
    } else if (ticks == 3) {
      loop->Quit();
    }
    --depth;
  })));
  Watchdog watchdog(*loop, milliseconds(30000));
  loop->Run();
  loop->StopTimer();
  ASSERT_FALSE(watchdog.fired());
  EXPECT_EQ(deepest, 1);
}

TEST(Win32MainLoopTest, RestartingTheTimerCountsTheFirstPeriodAnew) {
  auto loop = std::make_unique<MainLoop>();
  std::atomic<int> short_ticks{0};
  SteadyClock::time_point restarted;
  SteadyClock::duration first_long_tick{};
  ASSERT_TRUE(Started(loop->StartTimer(20, [&] { ++short_ticks; })));
  // On the loop's own thread, before any short tick could come.
  restarted = SteadyClock::now();
  ASSERT_TRUE(Started(loop->StartTimer(400, [&] {
    first_long_tick = SteadyClock::now() - restarted;
    loop->Quit();
  })));
  Watchdog watchdog(*loop, milliseconds(30000));
  loop->Run();
  loop->StopTimer();
  ASSERT_FALSE(watchdog.fired());
  EXPECT_EQ(short_ticks, 0) << "the replaced timer still ticked";
  EXPECT_GE(first_long_tick, milliseconds(200));
}

TEST(Win32MainLoopTest, TheEndOfASessionDoesNotEndTheLoop) {
  auto loop = std::make_unique<MainLoop>();
  HWND window =
      FindWindowExA(HWND_MESSAGE, nullptr, "MorvaneMainLoop", nullptr);
  ASSERT_NE(window, nullptr) << "the loop has no message-only window";
  bool after = false;
  int ticks = 0;
  ASSERT_TRUE(Started(loop->StartTimer(10, [&] {
    if (++ticks == 1) {
      EXPECT_EQ(SendMessageA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF),
                TRUE);
      SendMessageA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
      PostMessageA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
      PostThreadMessageA(GetCurrentThreadId(), WM_ENDSESSION, TRUE,
                         ENDSESSION_LOGOFF);
    } else {
      after = true;
      loop->Quit();
    }
  })));
  Watchdog watchdog(*loop, milliseconds(20000));
  loop->Run();
  loop->StopTimer();
  EXPECT_FALSE(watchdog.fired());
  EXPECT_TRUE(after) << "the loop ended before its next tick";
  EXPECT_TRUE(IsWindow(window));
}

// More changes than the watch's buffer holds, while the loop is busy with a
// callback, and none of them of the listing's names: only the overflow can
// tell that something may have been missed, and it must make a change of
// its own.
TEST(Win32MainLoopTest, AWatchWhoseBufferOverflowsReportsAChange) {
  testing::TempDir dir;
  const std::string folder = dir.path() + "spool\\";
  std::filesystem::create_directory(folder);
  auto loop = std::make_unique<MainLoop>();
  int changes = 0;
  ASSERT_TRUE(loop->StartWatch(folder, [&] { ++changes; }).ok());
  loop->SetAlarm(milliseconds(1), [&] {
    // Some 64 bytes of records each, against a buffer of 64 KiB.
    for (int i = 0; i < 3000; ++i) {
      std::ofstream(folder + "n" + std::to_string(i) + ".tmp") << "x";
    }
    loop->SetAlarm(milliseconds(1000), [&] { loop->Quit(); });
  });
  testing::RunLoopFor(*loop, milliseconds(120000));
  loop->StopWatch();
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace morvane::platform
