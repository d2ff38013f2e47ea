/*
 * Parses and applies the proxy settings. MakeProxySettings resets a ProxySettings and then fills
 * it from the four setting texts: either with one explicit server used for both schemes, or, for
 * "system", through TakeSystemProxy from the machine's WinHTTP setting. ParseServer turns
 * host:port text into a ProxyServer, and ParseNoProxy checks the bypass entries. When a post is
 * made, For picks the proxy for the scheme, and Bypasses compares the URL's host text with each
 * NoProxy entry: "<local>", equal IP literals, or a "*" pattern that ignores case. Authorization
 * builds the Basic header value with a local Base64 encoder.
 */
#include "config/proxy_settings.h"

#include <utility>

#include "base/ascii.h"
#include "base/ip_address.h"
#include "platform/system_error.h"

namespace morvane {
namespace {

constexpr char kLocal[] = "<local>";

// Base64 with '=' padding: each full group of 3 bytes becomes 4 digits from the 6-bit slices of a
// 24-bit value. For 5 bytes, one full group gives 4 digits and the 2 bytes left give 3 digits and
// one '=', 8 in all; a single byte left gives 2 digits and "==".
std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += left == 2 ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The letters, digits and marks a host name may hold here; "*" only in a
// NoProxy pattern.
bool IsNameChar(char c, bool pattern) {
  // Bytes of 0x80 and above pass, so UTF-8 names are taken as they stand; ':', '/', '@' and blanks
  // never pass.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         ascii::IsDigit(c) || c == '-' || c == '.' || c == '_' ||
         (pattern && c == '*') || static_cast<unsigned char>(c) >= 0x80;
}

bool IsName(std::string_view text, bool pattern) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsNameChar(c, pattern)) return false;
  }
  return true;
}

// `text` against a pattern whose "*" stands for any run of characters,
// letters in any case.
bool Matches(std::string_view pattern, std::string_view text) {
  // Greedy matching with one point to go back to: `star` is the last '*' seen and `resume` the
  // text position it began at. On a mismatch the star takes one more character and matching starts
  // again just after it.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() &&
               ascii::Lower(pattern[p]) == ascii::Lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // For pattern "*.corp" and host "a.b.corp": the star first takes "a"; then '.' matches but
      // 'b' does not match 'c', so the star grows to "a.b" and ".corp" matches the rest.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end of the pattern match empty text, so "a*" matches "a".
  return p == pattern.size();
}

// An IPv6 literal, with or without brackets.
std::optional<IpAddress> LiteralOf(std::string_view text) {
  // Brackets are stripped and the inside must parse as IPv6; any other text is handed to
  // ParseIpLiteral as it is.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    std::array<std::uint8_t, 16> bytes{};
    if (!ParseIpv6(text.substr(1, text.size() - 2), &bytes)) {
      return std::nullopt;
    }
    return IpAddress::Ipv6(bytes);
  }
  return ParseIpLiteral(text);
}

Status BadServer(std::string_view text, std::string_view source) {
  return Status::Failure("'" + std::string(text) +
                         "' is not a valid value for " + std::string(source) +
                         " (host:port)");
}

// Splits `text` at any of `separators`, blanks around each piece dropped.
std::vector<std::string_view> Split(std::string_view text,
                                    std::string_view separators) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  for (;;) {
    // Every separator ends a piece, so "a,,b" yields "a", "" and "b", and a trailing separator
    // yields a final empty piece; callers skip empty pieces.
    const std::size_t end = text.find_first_of(separators, at);
    pieces.push_back(ascii::Trim(text.substr(
        at, end == std::string_view::npos ? std::string_view::npos
                                          : end - at)));
    if (end == std::string_view::npos) return pieces;
    at = end + 1;
  }
}

StatusOr<ProxyServer> ParseServer(std::string_view text,
                                  std::uint16_t default_port,
                                  std::string_view source) {
  text = ascii::Trim(text);
  // A user and password belong in their own settings; this text shows in
  // the event log, so nothing of it is repeated.
  if (text.find('@') != std::string_view::npos) {
    return Status::Failure(std::string(source) +
                           " must not hold a user name or password: set "
                           "'ProxyUser' and 'ProxyPassword' instead");
  }
  // `written` keeps the trimmed text as it was given, for messages, before the prefix and the
  // final slash are cut.
  const std::string_view written = text;
  if (ascii::StartsWithIgnoreCase(text, "http://")) text.remove_prefix(7);
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.find("://") != std::string_view::npos) {
    return Status::Failure("'" + std::string(written) +
                           "' is not a valid value for " +
                           std::string(source) +
                           " (a proxy spoken to in plain http: host:port)");
  }
  ProxyServer server;
  std::string_view port_text;
  bool has_port = false;
  // A bracketed host must hold valid IPv6 and be followed by nothing or by ':'; `host` keeps it
  // without brackets, and Name adds them back.
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    std::array<std::uint8_t, 16> ignored{};
    if (close == std::string_view::npos ||
        !ParseIpv6(text.substr(1, close - 1), &ignored) ||
        (close + 1 < text.size() && text[close + 1] != ':')) {
      return BadServer(written, source);
    }
    server.host = std::string(text.substr(1, close - 1));
    has_port = close + 1 < text.size();
    if (has_port) port_text = text.substr(close + 2);
  } else {
    const std::size_t colon = text.find(':');
    // Without brackets the first ':' splits the host from the port, so an IPv6 literal written
    // without brackets fails in the port check further down.
    server.host = std::string(text.substr(0, colon));
    has_port = colon != std::string_view::npos;
    if (has_port) port_text = text.substr(colon + 1);
    // IsName also refuses an empty host, such as the one in ":8080".
    if (!IsName(server.host, /*pattern=*/false)) {
      return BadServer(written, source);
    }
  }
  if (!has_port) {
    // A default of 0 makes the port required, as it is for "ProxyServer"; the WinHTTP list passes
    // 80 instead.
    if (default_port == 0) return BadServer(written, source);
    server.port = default_port;
    return server;
  }
  std::uint32_t port = 0;
  // Five digits at most keeps the sum far from overflowing 32 bits; 0 and anything above 65535,
  // such as 99999, are refused after the loop.
  if (port_text.empty() || port_text.size() > 5) {
    return BadServer(written, source);
  }
  for (char c : port_text) {
    if (!ascii::IsDigit(c)) return BadServer(written, source);
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return BadServer(written, source);
  server.port = static_cast<std::uint16_t>(port);
  return server;
}

}  // namespace

std::string ProxyServer::Name() const {
  // Any ':' in the host is taken to mean IPv6: host "::1" with port 3128 gives "[::1]:3128".
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

const ProxyServer* ProxySettings::For(const std::string& host,
                                      bool tls) const {
  // An empty host is checked before Bypasses, so a URL without a host goes direct whatever the
  // list holds.
  const std::optional<ProxyServer>& server = tls ? https : http;
  if (!server || host.empty() || Bypasses(host)) return nullptr;
  return &*server;
}

bool ProxySettings::Bypasses(const std::string& host) const {
  const std::optional<IpAddress> host_literal = ParseIpLiteral(host);
  for (const std::string& entry : no_proxy) {
    if (entry == kLocal) {
      // "<local>" matches a name without a dot but never an IP literal, so "intranet" bypasses the
      // proxy while "::1" does not.
      if (!host_literal && host.find('.') == std::string::npos) return true;
      continue;
    }
    if (const std::optional<IpAddress> literal = LiteralOf(entry)) {
      // Literal entries are compared as parsed addresses, so a bracketed entry also matches a bare
      // host, and a host that is a name never equals one.
      if (host_literal == literal) return true;
      continue;
    }
    // A leading dot becomes a "*" pattern: ".corp" matches "a.corp" but not "corp" itself; any
    // other entry must match the whole host, with case ignored.
    const std::string pattern = entry[0] == '.' ? "*" + entry : entry;
    if (Matches(pattern, host)) return true;
  }
  return false;
}

std::string ProxySettings::Authorization() const {
  // Without a user no header is made, even when a password is set; MakeProxySettings already
  // refuses that pair.
  if (user.empty()) return std::string();
  return "Basic " + Base64(user + ":" + password);
}

StatusOr<ProxyServer> ParseProxyServer(std::string_view text,
                                       std::uint16_t default_port) {
  return ParseServer(text, default_port, "'ProxyServer'");
}

StatusOr<std::vector<std::string>> ParseNoProxy(std::string_view text,
                                                bool blanks_separate) {
  std::vector<std::string> entries;
  for (std::string_view entry :
       Split(text, blanks_separate ? ", \t;" : ",")) {
    if (entry.empty()) continue;
    // An entry passes as "<local>", as an IP literal or as a name pattern; a port, path or '@'
    // makes a name pattern fail.
    if (entry != kLocal && !LiteralOf(entry) &&
        !IsName(entry, /*pattern=*/true)) {
      return Status::Failure("'" + std::string(entry) +
                             "' is not a valid entry of 'NoProxy' (host "
                             "names, .suffixes or IP addresses)");
    }
    entries.emplace_back(entry);
  }
  return entries;
}

Status TakeSystemProxy(const platform::SystemProxy& system,
                       ProxySettings* settings) {
  // Set before the `set` check, so a machine without a proxy still records that "system" was
  // asked, and it leaves http and https empty, so every post goes direct.
  settings->from_system = true;
  if (!system.set) return {};
  // WinHTTP's own defaults: a server without a port is on port 80, and a
  // list entry without "scheme=" serves every scheme.
  constexpr std::uint16_t kWinHttpDefaultPort = 80;
  constexpr char kSource[] = "the system's proxy (netsh winhttp show proxy)";
  for (std::string_view entry : Split(system.proxy, "; \t")) {
    if (entry.empty()) continue;
    std::string_view scheme;
    // A "scheme=" prefix limits the entry to that scheme; an entry without one serves both
    // schemes.
    const std::size_t equals = entry.find('=');
    if (equals != std::string_view::npos) {
      scheme = entry.substr(0, equals);
      entry.remove_prefix(equals + 1);
    }
    const bool for_http = scheme.empty() || ascii::EqualsIgnoreCase(scheme, "http");
    const bool for_https =
        scheme.empty() || ascii::EqualsIgnoreCase(scheme, "https");
    if (!for_http && !for_https) continue;  // ftp=, socks=
    StatusOr<ProxyServer> server =
        ParseServer(entry, kWinHttpDefaultPort, kSource);
    if (!server.ok()) return server.status();
    // The first entry for a scheme wins. Later entries are still parsed, so a bad one fails the
    // call, but they are not used.
    if (for_http && !settings->http) settings->http = server.value();
    if (for_https && !settings->https) settings->https = server.value();
  }
  StatusOr<std::vector<std::string>> bypass =
      ParseNoProxy(system.bypass, /*blanks_separate=*/true);
  if (!bypass.ok()) {
    return Status::Failure("the system's proxy bypass list: " +
                           bypass.status().message());
  }
  // Appended after the NoProxy entries that MakeProxySettings stored first, so both lists apply.
  for (std::string& entry : bypass.value()) {
    settings->no_proxy.push_back(std::move(entry));
  }
  return {};
}

Status MakeProxySettings(const std::string& server, const std::string& user,
                         const std::string& password, bool password_protected,
                         const std::string& no_proxy,
                         ProxySettings* settings) {
  *settings = ProxySettings();
  // The reset above runs before any check, so a failed call leaves an empty ProxySettings and not
  // an earlier one. ':' is refused because Basic splits user:password at the first colon.
  if (user.find(':') != std::string::npos) {
    return Status::Failure(
        "'ProxyUser' must not hold ':', which Basic authentication can not "
        "carry");
  }
  if (!password.empty() && user.empty()) {
    return Status::Failure("'ProxyPassword' is set without 'ProxyUser'");
  }
  settings->user = user;
  settings->password = password;
  settings->password_protected = password_protected;
  // NoProxy is parsed before the server, so it applies to an explicit server and to "system"
  // alike; here only commas separate its entries.
  StatusOr<std::vector<std::string>> entries = ParseNoProxy(no_proxy);
  if (!entries.ok()) return entries.status();
  settings->no_proxy = std::move(entries.value());
  const std::string_view trimmed = ascii::Trim(server);
  // A ProxyServer that is empty or blank means no proxy: the user and NoProxy entries stay stored,
  // but For returns null.
  if (trimmed.empty()) return {};
  if (ascii::EqualsIgnoreCase(trimmed, "system")) {
    Result<platform::SystemProxy> system = platform::ReadSystemProxy();
    if (!system.ok()) {
      return Status::Failure(
          "'system' is not a valid value for 'ProxyServer' here (" +
              platform::SystemErrorText(system.error().code()) +
              "): give the proxy as host:port",
          system.error().code());
    }
    return TakeSystemProxy(system.value(), settings);
  }
  StatusOr<ProxyServer> parsed = ParseProxyServer(trimmed);
  if (!parsed.ok()) return parsed.status();
  // One explicit server serves both http and https posts.
  settings->http = parsed.value();
  settings->https = parsed.value();
  return {};
}

}  // namespace morvane
