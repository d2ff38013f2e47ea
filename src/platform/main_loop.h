// The main thread's event loop and the one timer whose ticks it runs. Ticks
// run on the loop's thread, never overlap, and ticks missed while one ran
// collapse into one that follows it. Which thread may call what is said
// per call.
#ifndef MORVANE_PLATFORM_MAIN_LOOP_H_
#define MORVANE_PLATFORM_MAIN_LOOP_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "base/error_code.h"

namespace morvane::platform {

class MainLoop final {
 public:
  // On the thread that will run the loop.
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Runs ticks on the calling thread (the one that made the loop) until
  // Quit. Returns at once if Quit came earlier; a Quit is used up by the
  // Run it ends, so the loop may be run again. An error that escapes a tick
  // on Windows ends Run and is raised from it (the system's window
  // procedure must not be unwound).
  void Run();
  // Any thread. Makes Run return after the tick under way.
  void Quit();

  // Any thread. Starts (or restarts) the timer: the first tick comes one
  // full period from now. Fails when the system can't provide a timer.
  ErrorCode StartTimer(std::uint32_t period_ms, std::function<void()> tick);
  // Any thread. No tick starts after this returns.
  void StopTimer();

 private:
  class Impl;  // per operating system
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_MAIN_LOOP_H_
