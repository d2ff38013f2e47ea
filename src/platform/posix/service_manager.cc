#include "platform/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/posix/errno_map.h"
#include "platform/posix/scoped_fd.h"
#include "platform/system_error.h"

namespace morvane::platform {
namespace {

// Outside systemd there is no dispatcher to reach, as on Windows when the
// program was not started by the service control manager.
class NoServiceManager final : public ServiceManager {
 public:
  ErrorCode RunDispatcher(const std::string&, ServiceEntry) override {
    return ErrorCode(kErrorFailedServiceControllerConnect);
  }
  ErrorCode RegisterHandler(const std::string&, ControlHandler) override {
    return ErrorCode(kErrorFailedServiceControllerConnect);
  }
  ErrorCode SetStatus(const ServiceStatus&) override {
    return ErrorCode(kErrorFailedServiceControllerConnect);
  }
};

// systemd's notify protocol: one datagram per report to the socket named in
// NOTIFY_SOCKET ("@" names an abstract socket). READY=1 tells systemd the
// start is done, STOPPING=1 that the stop has begun; STATUS= shows the state
// in "systemctl status".
ErrorCode NotifySystemd(const std::string& socket_name,
                        const ServiceStatus& status) {
  std::string message = "STATUS=" + ServiceStateName(status.current_state);
  if (status.current_state == kServiceRunning) message += "\nREADY=1";
  if (status.current_state == kServiceStopPending) message += "\nSTOPPING=1";

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_name.empty() || socket_name.size() >= sizeof address.sun_path) {
    return ErrorCode(kErrorInvalidName);
  }
  std::memcpy(address.sun_path, socket_name.data(), socket_name.size());
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  const socklen_t length = static_cast<socklen_t>(
      offsetof(sockaddr_un, sun_path) + socket_name.size() +
      (socket_name[0] == '@' ? 0 : 1));

  const ScopedFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.is_valid()) return ErrorCode(WindowsErrorFromErrno(errno));
  if (sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&address), length) < 0) {
    return ErrorCode(WindowsErrorFromErrno(errno));
  }
  return kOk;
}

}  // namespace

std::unique_ptr<ServiceManager> NewServiceManager() {
  return std::make_unique<NoServiceManager>();
}

StatusSink NotifyingStatusSink() {
  const char* notify_socket = std::getenv("NOTIFY_SOCKET");
  if (notify_socket == nullptr || *notify_socket == '\0') return nullptr;
  return
      [socket_name = std::string(notify_socket)](const ServiceStatus& status) {
        return NotifySystemd(socket_name, status);
      };
}

}  // namespace morvane::platform
