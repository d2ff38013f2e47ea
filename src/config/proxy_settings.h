// The proxy that posts go through: "ProxyServer" (host:port, or "system"
// for the machine's WinHTTP proxy on Windows), "ProxyUser",
// "ProxyPassword" (Basic) and "NoProxy" (the hosts that go direct), read
// and checked at a start. Which host goes which way is decided here from
// the URL's host text, before any lookup. Pure text work; any thread.
#ifndef MORVANE_CONFIG_PROXY_SETTINGS_H_
#define MORVANE_CONFIG_PROXY_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/system_proxy.h"

namespace morvane {

struct ProxyServer {
  // A name or an IP literal; an IPv6 literal without its brackets.
  std::string host;
  std::uint16_t port = 0;

  // "host:port" as texts show it, an IPv6 literal in brackets.
  std::string Name() const;
  friend bool operator==(const ProxyServer&, const ProxyServer&) = default;
};

struct ProxySettings {
  // The proxy of http:// and of https:// posts; none: straight to the
  // receiver. The same unless the machine's WinHTTP setting names one per
  // scheme.
  std::optional<ProxyServer> http;
  std::optional<ProxyServer> https;
  // Hosts that go direct (see ParseNoProxy), "NoProxy" first, then the
  // machine's bypass list for "system".
  std::vector<std::string> no_proxy;
  std::string user;
  std::string password;  // never shown anywhere
  // "ProxyPassword" was stored protected (Windows' data protection), not
  // as plain text.
  bool password_protected = false;
  // "ProxyServer" is "system": the proxy and bypass list are the machine's.
  bool from_system = false;

  // The proxy a post to `host` (as the URL writes it, IPv6 without
  // brackets) goes through, or null: direct. An empty host (a URL without
  // "://", this computer) always goes direct.
  const ProxyServer* For(const std::string& host, bool tls) const;
  // Whether `host` is on the NoProxy list.
  bool Bypasses(const std::string& host) const;
  // "Basic " and the Base64 form of user:password; empty without a user.
  std::string Authorization() const;
};

// A "ProxyServer" value other than "system": host:port, an IPv6 literal in
// brackets, optionally after "http://" and before a final "/"; blanks
// around it are dropped. Without a port, `default_port` (0: the port is
// required). Fails with a text that names the setting and never repeats
// what stands before an "@" (a password may stand there).
StatusOr<ProxyServer> ParseProxyServer(std::string_view text,
                                       std::uint16_t default_port = 0);

// "NoProxy": entries separated by commas (and, with `blanks_separate`, by
// blanks and semicolons as in WinHTTP's bypass list): host names (any
// case), ".suffix" or patterns with "*" (a ".suffix" matches the names
// that end in it), IPv4 or IPv6 addresses (these in brackets or not), and
// "<local>" for every name without a dot. Empty entries are skipped; any
// other entry (a port, a path, a network) fails.
StatusOr<std::vector<std::string>> ParseNoProxy(std::string_view text,
                                                bool blanks_separate = false);

// Takes the machine's WinHTTP proxy into *settings: its proxy list
// ("host:port", or "http=host:port;https=host:port", "http://" allowed,
// port 80 when missing; other schemes ignored) and its bypass list
// (entries separated by ";" or blanks), added after the NoProxy entries.
// Fails for a list that can't be used.
Status TakeSystemProxy(const platform::SystemProxy& system,
                       ProxySettings* settings);

// Reads the four values' texts into *settings; "system" asks the machine
// (platform::ReadSystemProxy). Fails, with a text that names the setting,
// for a value that can't be used, for "system" where the machine's setting
// can't be read (always on Linux), for a ProxyUser that holds ":" and for
// a ProxyPassword without a ProxyUser, which Basic could not carry.
Status MakeProxySettings(const std::string& server, const std::string& user,
                         const std::string& password, bool password_protected,
                         const std::string& no_proxy, ProxySettings* settings);

}  // namespace morvane

#endif  // MORVANE_CONFIG_PROXY_SETTINGS_H_
