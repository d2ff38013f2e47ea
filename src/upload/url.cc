#include "upload/url.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/ascii.h"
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

  std::size_t colon = authority.find(':');
  bool has_port = colon != std::string::npos;
  url.host = authority.substr(0, colon);
  std::string port_text = has_port ? authority.substr(colon + 1) : "";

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
    url.host_header =
        port_text == default_port ? url.host : url.host + ":" + port_text;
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

}  // namespace morvane
