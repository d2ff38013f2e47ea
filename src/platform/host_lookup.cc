// The host lookup and the socket address forms, written once for both
// systems: getaddrinfo(), sockaddr_in and sockaddr_in6 are spelled alike on
// Linux and in Winsock, so only the headers differ here; Winsock's start
// and the numbers of a failed lookup are the per-OS calls of socket_os.h.
#include "platform/socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstring>

#include "platform/socket_os.h"

namespace morvane::platform {

static_assert(sizeof(sockaddr_in6) <= sizeof(os::SocketAddress::bytes));

Result<std::vector<IpAddress>> LookUpHost(const std::string& host) {
  const ErrorCode started = os::StartSockets();
  if (!started.ok()) return started;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0) return ErrorCode(os::LookupErrorNumber(status));
  std::vector<IpAddress> ipv4;
  std::vector<IpAddress> ipv6;
  for (const addrinfo* entry = found; entry != nullptr;
       entry = entry->ai_next) {
    IpAddress address;
    if (entry->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      std::memcpy(address.bytes.data(), &in->sin_addr, 4);
    } else if (entry->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      address.family = IpAddress::Family::kIpv6;
      std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
    } else {
      continue;
    }
    std::vector<IpAddress>& list = address.is_ipv6() ? ipv6 : ipv4;
    if (std::find(list.begin(), list.end(), address) == list.end()) {
      list.push_back(address);
    }
  }
  freeaddrinfo(found);
  ipv4.insert(ipv4.end(), ipv6.begin(), ipv6.end());
  if (ipv4.empty()) return ErrorCode(kWsaNoData);
  return ipv4;
}

namespace os {

SocketAddress SocketAddressOf(const IpAddress& address, std::uint16_t port) {
  SocketAddress out{};
  if (address.is_ipv6()) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    std::memcpy(&in6.sin6_addr, address.bytes.data(), 16);
    std::memcpy(out.bytes, &in6, sizeof in6);
    out.length = sizeof in6;
  } else {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, address.bytes.data(), 4);
    std::memcpy(out.bytes, &in, sizeof in);
    out.length = sizeof in;
  }
  return out;
}

std::uint16_t PortOf(const SocketAddress& address) {
  // sin_port and sin6_port sit at the same place, after the family.
  sockaddr_in in{};
  std::memcpy(&in, address.bytes, sizeof in);
  return ntohs(in.sin_port);
}

int FamilyNumber(IpAddress::Family family) {
  return family == IpAddress::Family::kIpv6 ? AF_INET6 : AF_INET;
}

}  // namespace os
}  // namespace morvane::platform
