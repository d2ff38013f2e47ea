// The main thread's event loop: the one timer whose ticks it runs, a
// one-shot alarm, and the watch on the spool folder, all waited on in one
// wait, so that an idle loop sleeps until the next tick. Every callback runs
// on the loop's thread, one at a time; ticks never overlap, and ticks missed
// while one ran collapse into one that follows it. Which thread may call
// what is said per call.
#ifndef MORVANE_PLATFORM_MAIN_LOOP_H_
#define MORVANE_PLATFORM_MAIN_LOOP_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error_code.h"

namespace morvane::platform {

class MainLoop final {
 public:
  // On the thread that will run the loop.
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Runs ticks, alarms and watch callbacks on the calling thread (the one
  // that made the loop) until Quit. Returns at once if Quit came earlier; a
  // Quit is used up by the Run it ends, so the loop may be run again. An
  // error that escapes a callback on Windows ends Run and is raised from it
  // (the system's window procedure must not be unwound).
  void Run();
  // Any thread. Makes Run return after the callback under way.
  void Quit();

  // Any thread. Starts (or restarts) the timer: the first tick comes one
  // full period from now. Fails when the system can't provide a timer.
  ErrorCode StartTimer(std::uint32_t period_ms, std::function<void()> tick);
  // Any thread. No tick starts after this returns.
  void StopTimer();

  // Any thread. Runs `alarm` once, `delay` from now, in place of an alarm
  // that has not run yet.
  void SetAlarm(std::chrono::milliseconds delay, std::function<void()> alarm);
  // Any thread. No alarm starts after this returns.
  void CancelAlarm();

  // Any thread. Watches the folder that the spool listing of `prefix` +
  // "*.txt" lists for files of that listing that are closed after writing
  // or moved in (Linux: IN_CLOSE_WRITE, IN_MOVED_TO; Windows: a new name,
  // a rename to it, or a new last write time). `on_change` runs once for
  // each batch of such changes the loop takes in at once, and also when the
  // system dropped changes (its queue overflowed), as any file may then
  // have changed. Replaces an earlier watch. Fails with the system's error
  // when the folder can't be watched (missing, not a folder, no rights, the
  // system's limit reached); nothing is watched then. A watched folder that
  // goes away ends the watch.
  ErrorCode StartWatch(const std::string& prefix,
                       std::function<void()> on_change);
  // Any thread. No on_change starts after this returns.
  void StopWatch();

 private:
  class Impl;  // per operating system
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_MAIN_LOOP_H_
