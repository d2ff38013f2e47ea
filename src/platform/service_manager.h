// The seam to the service manager: the control dispatcher, the control
// handler's registration and the status reports. Windows: the service control
// manager. Linux: systemd through NOTIFY_SOCKET, control codes from signals.
// Both: a console stand-in that prints every report on stderr.
#ifndef MORVANE_PLATFORM_SERVICE_MANAGER_H_
#define MORVANE_PLATFORM_SERVICE_MANAGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvane::platform {

// Service states, with the Windows numbers.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;

// Control codes.
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlPause = 2;
inline constexpr std::uint32_t kServiceControlContinue = 3;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlShutdown = 5;

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceAcceptStop = 0x1;
inline constexpr std::uint32_t kServiceAcceptPauseContinue = 0x2;
inline constexpr std::uint32_t kServiceAcceptShutdown = 0x4;

// The fields of SERVICE_STATUS.
struct ServiceStatus {
  std::uint32_t service_type = 0;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
  bool operator==(const ServiceStatus&) const = default;
};

// The constant's name ("SERVICE_RUNNING"); the number for an unknown state.
std::string ServiceStateName(std::uint32_t state);

// The service entry; its arguments are the start arguments, the service
// name first.
using ServiceEntry = std::function<void(const std::vector<std::string>&)>;
// The control callback, called on the dispatcher thread; it must only queue.
using ControlHandler = void (*)(std::uint32_t control);

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  ServiceManager() = default;
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  // Dispatcher thread. Runs the control dispatcher for the one service
  // `name`: `entry` runs on a thread of its own (the entry thread), the
  // registered handler is called on this thread for every control request,
  // and the call returns 0 once the entry has returned. Fails at once with
  // a Windows error code (1063 outside a service manager).
  virtual std::uint32_t RunDispatcher(const std::string& name,
                                      ServiceEntry entry) = 0;
  // Entry thread. Registers the control callback under `name`. Returns 0 or
  // the error code.
  virtual std::uint32_t RegisterHandler(const std::string& name,
                                        ControlHandler handler) = 0;
  // Entry thread or service thread, one at a time. Returns 0 or the error
  // code.
  virtual std::uint32_t SetStatus(const ServiceStatus& status) = 0;
};

// The system's service manager. On Linux: systemd when NOTIFY_SOCKET is set,
// otherwise a dispatcher that fails with 1063. Main thread, before any other
// thread starts: on Linux the control signals are blocked here so that only
// the dispatcher thread takes them.
std::unique_ptr<ServiceManager> NewServiceManager();

// The console stand-in: the start comes at once, each report is printed on
// stderr as "status: <STATE> checkpoint <n>", and control codes come from
// signals (Linux) or Ctrl+C and Ctrl+Break (Windows). Main thread, before
// any other thread starts.
std::unique_ptr<ServiceManager> NewConsoleServiceManager();

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_SERVICE_MANAGER_H_
