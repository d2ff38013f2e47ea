// The host lookup, written once for both systems: getaddrinfo() and its
// types are spelled alike on Linux and in Winsock, so only the headers
// differ here; Winsock's start and the numbers of a failed lookup are the
// per-OS calls of socket_os.h.
#include "platform/socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/socket_os.h"

namespace morvane::platform {

Result<Ipv4Address> LookUpIpv4(const std::string& host) {
  const ErrorCode started = os::StartSockets();
  if (!started.ok()) return started;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0) return ErrorCode(os::LookupErrorNumber(status));
  Result<Ipv4Address> address = ErrorCode(kWsaNoData);
  for (const addrinfo* entry = found; entry != nullptr;
       entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      address = Ipv4Address{reinterpret_cast<const sockaddr_in*>(entry->ai_addr)
                                ->sin_addr.s_addr};
      break;
    }
  }
  freeaddrinfo(found);
  return address;
}

}  // namespace morvane::platform
