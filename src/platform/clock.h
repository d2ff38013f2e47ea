// The local clock. A seam: tests hand the log and the multipart body a fixed
// clock, the service uses the system's.
#ifndef MORVANE_PLATFORM_CLOCK_H_
#define MORVANE_PLATFORM_CLOCK_H_

namespace morvane::platform {

// Local wall-clock time, as GetLocalTime reports it.
struct LocalTime {
  int year = 0;
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
  int millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
};

// The operating system's local clock; lives as long as the process. Any
// thread may call it.
Clock& SystemClock();

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_CLOCK_H_
