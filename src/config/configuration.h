// The configuration read: the five values of the key Software\Morvane of
// the local machine hive, read in order at every start. A failure raises and
// ends the read where it happens; values read before it stay stored.
#ifndef MORVANE_CONFIG_CONFIGURATION_H_
#define MORVANE_CONFIG_CONFIGURATION_H_

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace morvane {

inline constexpr char kConfigurationKey[] = "Software\\Morvane\\";
inline constexpr std::int32_t kDefaultTimeoutSeconds = 120;

struct Configuration {
  std::string Path;    // spool folder, a prefix ending with the separator
  std::string Script;  // the URL of every post
  std::int32_t TimerSeconds = 0;
  std::string LogPath;
  std::string LogFile;
  // Optional: the PEM file of the only CAs https trusts; empty: the system's.
  std::string CAFile;
  std::int32_t TimeoutSeconds = kDefaultTimeoutSeconds;  // 0: no limit
  std::string RejectedPath;  // empty: refused files stay and back off
};

// Reads one value as text: empty when it is missing or has no data; the data
// up to its first NUL for REG_SZ and REG_EXPAND_SZ (never expanded). Raises
// ERegistryException "Invalid data type for '%s'" for any other type and
// "Failed to get data for '%s'" when the data can't be fetched.
std::string ReadTextValue(const platform::RegistryKey& key,
                          const std::string& name);

// Reads "path", "script", "timer", "LogPath", "LogFile", "CAFile",
// "timeout" and "RejectedPath" of `key` (the service's is
// OpenMachineKey(kConfigurationKey), which creates it when missing) into
// `config` in that order, then defaults an empty LogPath to the executable's
// folder and a missing or empty "timeout" to 120. Raises as ReadTextValue
// does, and EConvertError for a "timer" or "timeout" that is no integer.
void ReadConfiguration(const platform::RegistryKey& key, Configuration& config);

}  // namespace morvane

#endif  // MORVANE_CONFIG_CONFIGURATION_H_
