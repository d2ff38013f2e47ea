#include "platform/host_address.h"

namespace morvane::platform {
namespace {

bool ParseDottedQuad(const std::string& host, std::uint32_t* host_order) {
  std::uint32_t value = 0;
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= host.size() || host[pos] != '.') return false;
      ++pos;
    }
    std::size_t digits = 0;
    unsigned number = 0;
    while (pos < host.size() && host[pos] >= '0' && host[pos] <= '9') {
      number = number * 10 + static_cast<unsigned>(host[pos] - '0');
      if (number > 255) return false;
      ++pos;
      ++digits;
    }
    if (digits == 0) return false;
    value = (value << 8) | number;
  }
  if (pos != host.size()) return false;
  *host_order = value;
  return true;
}

bool IsLocalhost(const std::string& host) {
  static const char kName[] = "localhost";
  if (host.size() != sizeof(kName) - 1) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

bool LiteralIpv4(const std::string& host, std::uint32_t* host_order) {
  // The empty name stands for this computer, as it does for the Windows
  // lookup (glibc would call it unknown); loopback reaches the same
  // listeners.
  if (host.empty() || IsLocalhost(host)) {
    *host_order = 0x7F000001;
    return true;
  }
  return ParseDottedQuad(host, host_order);
}

}  // namespace morvane::platform
