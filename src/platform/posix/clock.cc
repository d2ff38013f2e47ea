/*
 * Provides the POSIX SystemClock: reads CLOCK_REALTIME and splits its seconds into local calendar
 * fields with the reentrant localtime_r.
 */
#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

namespace morvane::platform {
namespace {

class PosixClock final : public Clock {
 public:
  LocalTime Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    LocalTime t;
    // tm counts years from 1900 and months from 0, so both are shifted.
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    // A leap second shows as 59, as Windows never reports 60.
    t.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
    // Truncates rather than rounds: 999999999 ns gives 999 ms.
    t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return t;
  }
};

}  // namespace

Clock& SystemClock() {
  // Built on the first call, then shared by every caller.
  static PosixClock clock;
  return clock;
}

}  // namespace morvane::platform
