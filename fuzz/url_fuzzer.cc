// The upload URL taken apart: whatever the text, the parts keep the shape
// that the request line, the Host header and a proxy's CONNECT rely on,
// and a failure is a failed result, never a crash.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/ip_address.h"
#include "upload/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  morvane::UploadUrl url;
  if (!morvane::ParseUploadUrl(script, &url).ok()) return 0;
  // Backslashes count as slashes; a blank would end the request line's
  // target, so it goes out as %20.
  std::string slashed;
  for (char c : script) {
    if (c == '\\') {
      slashed += '/';
    } else if (c == ' ') {
      slashed += "%20";
    } else {
      slashed += c;
    }
  }
  if (slashed.find("://") == std::string::npos) {
    // No host: the local computer's port 80, the text itself as the target.
    if (!url.host.empty() || url.port != 80 || url.target != slashed ||
        !url.host_header.empty()) {
      std::abort();
    }
    return 0;
  }
  if (url.target.empty() || url.target[0] != '/') std::abort();
  if (url.target.find_first_of("\\ ") != std::string::npos) std::abort();
  if (url.host.find_first_of("/\\") != std::string::npos) std::abort();
  // A colon only in an IPv6 literal, which the URL wrote in brackets.
  std::array<std::uint8_t, 16> ipv6{};
  if (url.host.find(':') != std::string::npos &&
      !morvane::ParseIpv6(url.host, &ipv6)) {
    std::abort();
  }
  // The Host header is the host as the URL writes it, with ":" and the
  // port's text unless it is the scheme's own; no host, no header.
  const std::string host = url.UrlHost();
  if (url.host.empty() != url.host_header.empty()) std::abort();
  if (url.host_header.compare(0, host.size(), host) != 0) std::abort();
  if (url.Authority() != host + ":" + std::to_string(url.port)) std::abort();
  if (url.host_header.size() > host.size()) {
    if (url.host_header[host.size()] != ':') std::abort();
    const std::string port_text = url.host_header.substr(host.size() + 1);
    std::uint32_t port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') std::abort();
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) std::abort();
    }
    if (port_text.empty() || port != url.port) std::abort();
  }
  return 0;
}
