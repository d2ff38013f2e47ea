#include "platform/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/control_source.h"
#include "platform/posix/errno_map.h"
#include "platform/stand_in_service_manager.h"
#include "platform/system_error.h"

namespace morvane::platform {
namespace {

// Outside systemd there is no dispatcher to reach, as on Windows when the
// program was not started by the service control manager.
class NoServiceManager : public ServiceManager {
 public:
  std::uint32_t RunDispatcher(const std::string&, ServiceEntry) override {
    return kErrorFailedServiceControllerConnect;
  }
  std::uint32_t RegisterHandler(const std::string&, ControlHandler) override {
    return kErrorFailedServiceControllerConnect;
  }
  std::uint32_t SetStatus(const ServiceStatus&) override {
    return kErrorFailedServiceControllerConnect;
  }
};

// systemd's notify protocol: one datagram per report to the socket named in
// NOTIFY_SOCKET ("@" names an abstract socket). READY=1 tells systemd the
// start is done, STOPPING=1 that the stop has begun; STATUS= shows the state
// in "systemctl status".
std::uint32_t NotifySystemd(const std::string& socket_name,
                            const ServiceStatus& status) {
  std::string message = "STATUS=" + ServiceStateName(status.current_state);
  if (status.current_state == kServiceRunning) message += "\nREADY=1";
  if (status.current_state == kServiceStopPending) message += "\nSTOPPING=1";

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_name.empty() || socket_name.size() >= sizeof address.sun_path) {
    return kErrorInvalidName;
  }
  std::memcpy(address.sun_path, socket_name.data(), socket_name.size());
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  const socklen_t length = static_cast<socklen_t>(
      offsetof(sockaddr_un, sun_path) + socket_name.size() +
      (socket_name[0] == '@' ? 0 : 1));

  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return WindowsErrorFromErrno(errno);
  std::uint32_t result = 0;
  if (sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&address), length) < 0) {
    result = WindowsErrorFromErrno(errno);
  }
  close(fd);
  return result;
}

}  // namespace

std::unique_ptr<ServiceManager> NewServiceManager() {
  const char* notify_socket = std::getenv("NOTIFY_SOCKET");
  if (notify_socket == nullptr || *notify_socket == '\0') {
    return std::make_unique<NoServiceManager>();
  }
  std::string socket_name = notify_socket;
  return NewStandInServiceManager(NewControlSource(),
                                  [socket_name](const ServiceStatus& status) {
                                    return NotifySystemd(socket_name, status);
                                  });
}

}  // namespace morvane::platform
