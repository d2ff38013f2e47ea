// The configuration read: the values of the key Software\Morvane of the
// local machine hive, read in order at every start. A failure ends the read
// where it happens and is returned; values read before it stay stored.
// Any thread; the caller owns the Configuration it fills.
#ifndef MORVANE_CONFIG_CONFIGURATION_H_
#define MORVANE_CONFIG_CONFIGURATION_H_

#include <cstdint>
#include <string>

#include "base/status.h"
#include "config/proxy_settings.h"
#include "platform/registry.h"

namespace morvane {

inline constexpr char kConfigurationKey[] = "Software\\Morvane\\";
inline constexpr std::int32_t kDefaultTimeoutSeconds = 120;
// "Connections": how many posts may be under way at once.
inline constexpr std::int32_t kMostConnections = 64;

struct Configuration {
  std::string spool_path;  // "path": a prefix ending with the separator
  std::string script_url;  // "script": the URL of every post
  std::int32_t timer_seconds = 0;
  std::string log_path;
  std::string log_file;
  // Optional: the PEM file of the only CAs https trusts; empty: the system's.
  std::string ca_file;
  std::int32_t timeout_seconds = kDefaultTimeoutSeconds;  // 0: no limit
  std::string rejected_path;  // empty: refused files stay and back off
  bool watch = false;  // "Watch": the spool folder's watch starts cycles too
  // "KeepAlive": a connection the receiver keeps open carries the next post.
  bool keep_alive = true;
  // "Connections": posts under way at once, 1 to kMostConnections.
  std::int32_t connections = 1;
  // "ProxyServer", "ProxyUser", "ProxyPassword", "NoProxy".
  ProxySettings proxy = {};
};

// Reads one value as text: empty when it is missing or has no data; the data
// up to its first NUL for REG_SZ and REG_EXPAND_SZ (never expanded). Fails
// with "Invalid data type for '%s'" for any other type and "Failed to get
// data for '%s'" when the data can't be fetched.
StatusOr<std::string> ReadTextValue(const platform::RegistryKey& key,
                                    const std::string& name);

// Reads "path", "script", "timer", "LogPath", "LogFile", "CAFile",
// "timeout", "RejectedPath", "Watch", "KeepAlive", "Connections",
// "ProxyServer", "ProxyUser", "ProxyPassword" and "NoProxy" of `key` (the
// service's is OpenMachineKey(kConfigurationKey), which creates it when
// missing) into `config` in that order, then defaults an empty LogPath to
// the executable's folder. A missing or empty "timeout" is 120,
// "KeepAlive" 1 and "Connections" 1. Fails as ReadTextValue does, with
// "'%s' is not a valid integer value" for a "timer" or "timeout" that is no
// integer, with "'%s' is not a valid value for 'Watch' (0 or 1)" for a
// "Watch" that is neither empty, "0" nor "1" (and so for "KeepAlive"), with
// "'%s' is not a valid value for 'Connections' (1 to 64)" for a
// "Connections" that is no integer (written as "timer" may be) in that
// range, and as MakeProxySettings does for the proxy's settings.
// "ProxyPassword" may also be a REG_BINARY of Windows' data protection
// (platform/secret.h).
Status ReadConfiguration(const platform::RegistryKey& key,
                         Configuration& config);

}  // namespace morvane

#endif  // MORVANE_CONFIG_CONFIGURATION_H_
