// Waits for something that another thread or process brings about, looking
// every few milliseconds, for a bounded time. Any thread.
#ifndef MORVANE_TESTS_SUPPORT_EVENTUALLY_H_
#define MORVANE_TESTS_SUPPORT_EVENTUALLY_H_

#include <chrono>
#include <functional>
#include <thread>

namespace morvane::testing {

// True once `condition` holds; false when it still does not after
// `timeout`.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout =
                           std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_EVENTUALLY_H_
