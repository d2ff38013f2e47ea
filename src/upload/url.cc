#include "upload/url.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/ip_address.h"
#include "platform/socket.h"

namespace morvane {
namespace {

std::string BlanksEscaped(const std::string& text);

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
  return BlanksEscaped("/" + before + rest);
}

// A blank would end the request line's target: it goes out as %20.
std::string BlanksEscaped(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == ' ') {
      escaped += "%20";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

bool IsControl(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// The host and the port's text of `authority` (without credentials). An
// IPv6 literal stands in brackets, since its colons would read as the
// port's.
PostResult SplitAuthority(const std::string& authority, std::string* host,
                          std::string* port_text) {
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
    *host = authority.substr(1, close - 1);
    host_end = close + 1;
  } else {
    host_end = std::min(authority.find(':'), authority.size());
    *host = authority.substr(0, host_end);
  }
  *port_text = host_end < authority.size() ? authority.substr(host_end + 1) : "";
  return PostResult::Ok();
}

// The port's digits; past 65535 the address is not available, as a
// connect to it would say.
PostResult ParsePort(const std::string& port_text, std::uint16_t* port) {
  std::uint32_t value = 0;
  for (char c : port_text) {
    if (!ascii::IsDigit(c)) {
      return PostResult::Failed(
          PostFailure::kUnusableUrl,
          "'" + port_text + "' is not a valid integer value");
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) {
      return PostResult::Socket(platform::kWsaAddressNotAvailable);
    }
  }
  *port = static_cast<std::uint16_t>(value);
  return PostResult::Ok();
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
    url.target = BlanksEscaped(text);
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

  std::string port_text;
  if (PostResult split = SplitAuthority(authority, &url.host, &port_text);
      !split.ok()) {
    return split;
  }

  url.tls = ascii::EqualsIgnoreCase(scheme, "https");
  const char* default_port = url.tls ? "443" : "80";
  if (port_text.empty()) {
    if (!url.tls && !ascii::EqualsIgnoreCase(scheme, "http")) {
      return PostResult::Failed(PostFailure::kUnusableUrl, "");
    }
    port_text = default_port;
  }
  if (PostResult port = ParsePort(port_text, &url.port); !port.ok()) {
    return port;
  }
  url.target = TargetFromPath(path);
  if (!url.host.empty()) {
    url.host_header = port_text == default_port
                          ? url.UrlHost()
                          : url.UrlHost() + ":" + port_text;
  }
  return PostResult::Ok();
}

Status CheckScript(const std::string& script) {
  if (std::none_of(script.begin(), script.end(), IsControl)) return {};
  std::string shown;
  for (char c : UrlForDisplay(script)) {
    if (IsControl(c)) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      shown += hex;
    } else {
      shown += c;
    }
  }
  return Status::Failure("The value of 'script' holds a control character "
                         "(shown as %XX): " +
                         shown);
}

std::string UrlForDisplay(const std::string& script) {
  const std::size_t scheme_end = script.find("://");
  if (scheme_end == std::string::npos) return script;
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = script.find_first_of("/\\", authority);
  const std::size_t at = script.find('@', authority);
  if (at == std::string::npos || at >= authority_end) return script;
  return script.substr(0, authority) + script.substr(at + 1);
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
