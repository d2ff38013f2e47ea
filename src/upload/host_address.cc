#include "upload/host_address.h"

#include <optional>

#include "base/ascii.h"
#include "platform/socket.h"

namespace morvane {

Result<std::vector<IpAddress>> ResolveHost(const std::string& host) {
  // The empty name stands for this computer, as it does for the Windows
  // lookup (glibc would call it unknown); loopback reaches the same
  // listeners.
  if (host.empty() || ascii::EqualsIgnoreCase(host, "localhost")) {
    return std::vector<IpAddress>{IpAddress::Ipv4({127, 0, 0, 1})};
  }
  if (std::optional<IpAddress> literal = ParseIpLiteral(host)) {
    return std::vector<IpAddress>{*literal};
  }
  return platform::LookUpHost(host);
}

}  // namespace morvane
