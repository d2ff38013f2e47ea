// Runs a main loop on the test's thread for a bounded time, so that a loop
// a test leaves running by mistake shows as a failed expectation rather
// than a hung test program.
#ifndef MORVANE_TESTS_SUPPORT_RUN_LOOP_H_
#define MORVANE_TESTS_SUPPORT_RUN_LOOP_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/main_loop.h"

namespace morvane::testing {

// Runs `loop` on the calling thread until something quits it or `limit`
// has passed. True when something else quit it first.
inline bool RunLoopFor(platform::MainLoop& loop,
                       std::chrono::milliseconds limit) {
  std::mutex mu;
  std::condition_variable done;
  bool returned = false;
  std::atomic<bool> fired{false};
  std::thread limiter([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (!done.wait_for(lock, limit, [&] { return returned; })) {
      fired = true;
      loop.Quit();
    }
  });
  loop.Run();
  {
    std::lock_guard<std::mutex> lock(mu);
    returned = true;
  }
  done.notify_all();
  limiter.join();
  return !fired;
}

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_RUN_LOOP_H_
