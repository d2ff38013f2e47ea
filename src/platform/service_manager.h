// The seam to the service manager: the control dispatcher, the control
// handler's registration and the status reports. Windows: the service
// control manager. Linux: systemd's notify socket, behind a stand-in
// dispatcher of the service layer. Which thread calls what is said per call.
#ifndef MORVANE_PLATFORM_SERVICE_MANAGER_H_
#define MORVANE_PLATFORM_SERVICE_MANAGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error_code.h"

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
  // and the call returns once the entry has returned. Fails at once with a
  // Windows error code (1063 outside a service manager).
  virtual ErrorCode RunDispatcher(const std::string& name,
                                  ServiceEntry entry) = 0;
  // Entry thread. Registers the control callback under `name`.
  virtual ErrorCode RegisterHandler(const std::string& name,
                                    ControlHandler handler) = 0;
  // Entry thread or service thread, one at a time.
  virtual ErrorCode SetStatus(const ServiceStatus& status) = 0;
};

// The system's service manager when it runs the dispatcher itself: the
// service control manager on Windows. On Linux no manager runs one, so the
// dispatcher fails at once with 1063, as on Windows for a program the
// service control manager did not start.
std::unique_ptr<ServiceManager> NewServiceManager();

// Takes one status report. Called on the thread that reports (entry or
// service thread).
using StatusSink = std::function<ErrorCode(const ServiceStatus&)>;

// Where the status reports go when the system's manager only takes reports
// and the dispatcher must be our own (see service/stand_in_service_manager):
// systemd's notify socket on Linux when NOTIFY_SOCKET is set. Null
// elsewhere; NewServiceManager is then the one to use.
StatusSink NotifyingStatusSink();

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_SERVICE_MANAGER_H_
