// The main thread's event loop and the one timer whose ticks it runs. Ticks
// run on the loop's thread, never overlap, and ticks missed while one ran
// collapse into one that follows it.
#ifndef MORVANE_PLATFORM_MAIN_LOOP_H_
#define MORVANE_PLATFORM_MAIN_LOOP_H_

#include <cstdint>
#include <functional>
#include <memory>

namespace morvane::platform {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  MainLoop() = default;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Runs tasks and ticks on the calling thread (the one that made the loop)
  // until Quit. Returns at once if Quit came earlier; a Quit is used up by
  // the Run it ends, so the loop may be run again.
  virtual void Run() = 0;
  // Any thread. Makes Run return after the task or tick under way.
  virtual void Quit() = 0;
  // Any thread. Runs `task` on the loop's thread.
  virtual void Post(std::function<void()> task) = 0;

  // Any thread. Starts (or restarts) the timer: the first tick comes one
  // full period from now. False when the system can't provide a timer.
  virtual bool StartTimer(std::uint32_t period_ms,
                          std::function<void()> tick) = 0;
  // Any thread. No tick starts after this returns.
  virtual void StopTimer() = 0;
};

// Must be called on the thread that will run the loop.
std::unique_ptr<MainLoop> NewMainLoop();

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_MAIN_LOOP_H_
