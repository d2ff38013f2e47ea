// A clock that tells the time a test sets, for exact log names and stamps.
#ifndef MORVANE_TESTS_SUPPORT_FIXED_CLOCK_H_
#define MORVANE_TESTS_SUPPORT_FIXED_CLOCK_H_

#include <mutex>

#include "platform/clock.h"

namespace morvane::testing {

class FixedClock final : public platform::Clock {
 public:
  explicit FixedClock(platform::LocalTime now = {}) : now_(now) {}
  // Locked because code under test may read the time on its own threads while the test calls Set.
  platform::LocalTime Now() override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  void Set(platform::LocalTime now) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ = now;
  }

 private:
  std::mutex mu_;
  platform::LocalTime now_;
};

// Builds a LocalTime field by field. Anything not named keeps what a default-constructed LocalTime
// holds.
inline platform::LocalTime At(int year, int month, int day, int hour,
                              int minute, int second, int millisecond = 0) {
  platform::LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.millisecond = millisecond;
  return t;
}

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_FIXED_CLOCK_H_
