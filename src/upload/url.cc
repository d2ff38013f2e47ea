#include "upload/url.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/ip_address.h"
#include "platform/socket.h"

namespace morvane {
namespace {

// The path without its leading "/", its fragment taken off. Only a "#"
// after the last "/" before the query starts a fragment, and the query
// itself is kept whole.
std::string TargetFromPath(const std::string& path) {
  std::size_t query = path.find('?');
  std::string before = path.substr(0, query);
  std::string rest = query == std::string::npos ? "" : path.substr(query);
  std::size_t last_slash = before.rfind('/');
  std::size_t hash =
      before.find('#', last_slash == std::string::npos ? 0 : last_slash + 1);
  if (hash != std::string::npos) before.erase(hash);
  return "/" + before + rest;
}

}  // namespace

PostResult ParseUploadUrl(const std::string& script, UploadUrl* parsed) {
  std::string text = script;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  UploadUrl& url = *parsed;
  url = UploadUrl();
  std::size_t separator = text.find("://");
  if (separator == std::string::npos) {
    // No host at all: the local computer's port 80, the text as the target.
    url.target = text;
    return PostResult::Ok();
  }
  std::string scheme = text.substr(0, separator);
  std::size_t authority_start = separator + 3;
  std::size_t slash = text.find('/', authority_start);
  std::string authority = text.substr(
      authority_start,
      slash == std::string::npos ? std::string::npos : slash - authority_start);
  std::string path =
      slash == std::string::npos ? std::string() : text.substr(slash + 1);

  // Credentials in the URL are never sent anywhere.
  std::size_t at = authority.find('@');
  if (at != std::string::npos) authority.erase(0, at + 1);

  // An IPv6 literal stands in brackets, since its colons would read as the
  // port's.
  std::size_t host_end = 0;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    std::array<std::uint8_t, 16> ignored{};
    if (close == std::string::npos ||
        !ParseIpv6(std::string_view(authority).substr(1, close - 1),
                   &ignored) ||
        (close + 1 < authority.size() && authority[close + 1] != ':')) {
      return PostResult::Failed(
          PostFailure::kUnusableUrl,
          "'" + authority + "' is not a valid IPv6 address");
    }
    url.host = authority.substr(1, close - 1);
    host_end = close + 1;
  } else {
    host_end = std::min(authority.find(':'), authority.size());
    url.host = authority.substr(0, host_end);
  }
  const bool has_port = host_end < authority.size();
  std::string port_text = has_port ? authority.substr(host_end + 1) : "";

  url.tls = ascii::EqualsIgnoreCase(scheme, "https");
  const char* default_port = url.tls ? "443" : "80";
  if (port_text.empty()) {
    if (!url.tls && !ascii::EqualsIgnoreCase(scheme, "http")) {
      return PostResult::Failed(PostFailure::kUnusableUrl, "");
    }
    port_text = default_port;
  }
  std::uint32_t port = 0;
  for (char c : port_text) {
    if (!ascii::IsDigit(c)) {
      return PostResult::Failed(
          PostFailure::kUnusableUrl,
          "'" + port_text + "' is not a valid integer value");
    }
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) {
      return PostResult::Socket(platform::kWsaAddressNotAvailable);
    }
  }
  url.port = static_cast<std::uint16_t>(port);
  url.target = TargetFromPath(path);
  if (!url.host.empty()) {
    url.host_header = port_text == default_port
                          ? url.UrlHost()
                          : url.UrlHost() + ":" + port_text;
  }
  return PostResult::Ok();
}

std::string UploadUrl::UrlHost() const {
  // Only an IPv6 literal holds a colon: it ends a name or IPv4 address.
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string UploadUrl::Authority() const {
  return UrlHost() + ":" + std::to_string(port);
}

std::string UploadUrl::AbsoluteTarget() const {
  return "http://" + host_header + target;
}

}  // namespace morvane
