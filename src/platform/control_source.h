// Where the stand-in service managers (console mode everywhere, systemd on
// Linux) get their control codes: signals on Linux, Ctrl+C and Ctrl+Break
// on Windows. Made on the main thread before any other thread starts; Wait
// belongs to the dispatcher thread, Wake to any thread.
#ifndef MORVANE_PLATFORM_CONTROL_SOURCE_H_
#define MORVANE_PLATFORM_CONTROL_SOURCE_H_

#include <cstdint>
#include <memory>

namespace morvane::platform {

// Linux: SIGTERM and SIGINT stop, SIGUSR1 pauses, SIGUSR2 continues, SIGHUP
// interrogates, SIGPWR is a system shutdown. These signals are blocked in the
// constructing thread, and so in every thread it starts later, and taken
// only through Wait. Windows: Ctrl+C and Ctrl+Break stop.
class ControlSource final {
 public:
  ControlSource();
  ~ControlSource();
  ControlSource(const ControlSource&) = delete;
  ControlSource& operator=(const ControlSource&) = delete;

  // Blocks until a control code arrives and returns it, or returns 0 once
  // after each Wake (a Wake that comes before the Wait is not lost).
  std::uint32_t Wait();
  void Wake();

 private:
  struct State;  // per operating system
  std::unique_ptr<State> state_;
};

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_CONTROL_SOURCE_H_
