#include "upload/host_address.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/ascii.h"

namespace morvane {
namespace {

constexpr std::array<std::uint8_t, 4> kLoopback = {127, 0, 0, 1};

}  // namespace

Result<platform::Ipv4Address> ResolveHost(const std::string& host) {
  std::array<std::uint8_t, 4> bytes = kLoopback;
  // The empty name stands for this computer, as it does for the Windows
  // lookup (glibc would call it unknown); loopback reaches the same
  // listeners.
  if (!host.empty() && !ascii::EqualsIgnoreCase(host, "localhost") &&
      !ascii::ParseDottedQuadBytes(host, &bytes)) {
    return platform::LookUpIpv4(host);
  }
  platform::Ipv4Address address{};
  std::memcpy(&address.network_order, bytes.data(), bytes.size());
  return address;
}

}  // namespace morvane
