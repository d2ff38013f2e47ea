#include "upload/host_address.h"

#include <cstdint>
#include <cstring>

#include "base/ascii.h"

namespace morvane {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

std::uint32_t ToNetworkOrder(std::uint32_t host_order) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(host_order >> 24),
                                  static_cast<unsigned char>(host_order >> 16),
                                  static_cast<unsigned char>(host_order >> 8),
                                  static_cast<unsigned char>(host_order)};
  std::uint32_t network_order = 0;
  std::memcpy(&network_order, bytes, sizeof(bytes));
  return network_order;
}

}  // namespace

Result<platform::Ipv4Address> ResolveHost(const std::string& host) {
  std::uint32_t host_order = 0;
  // The empty name stands for this computer, as it does for the Windows
  // lookup (glibc would call it unknown); loopback reaches the same
  // listeners.
  if (host.empty() || ascii::EqualsIgnoreCase(host, "localhost")) {
    host_order = kLoopback;
  } else if (!ascii::ParseDottedQuad(host, &host_order)) {
    return platform::LookUpIpv4(host);
  }
  return platform::Ipv4Address{ToNetworkOrder(host_order)};
}

}  // namespace morvane
