#include "config/configuration.h"

#include <utility>

#include "base/exception.h"
#include "config/str_to_int.h"
#include "platform/process.h"

namespace morvane {

std::string ReadTextValue(const platform::RegistryKey& key,
                          const std::string& name) {
  Result<platform::RegistryValueInfo> info = key.QueryInfo(name);
  if (!info.ok() || info->size == 0) return std::string();
  Result<platform::RegistryData> data = key.QueryData(name, info->size);
  if (!data.ok()) {
    throw ERegistryException("Failed to get data for '" + name + "'");
  }
  if (data->type != platform::kRegSz && data->type != platform::kRegExpandSz) {
    throw ERegistryException("Invalid data type for '" + name + "'");
  }
  const std::string& bytes = data->bytes;
  return bytes.substr(0, bytes.find('\0'));
}

void ReadConfiguration(const platform::RegistryKey& key,
                       Configuration& config) {
  if (!key.unusable_reason().empty()) {
    throw ERegistryException(key.unusable_reason());
  }
  config.Path = ReadTextValue(key, "path");
  config.Script = ReadTextValue(key, "script");
  config.TimerSeconds = StrToInt(ReadTextValue(key, "timer"));
  config.LogPath = ReadTextValue(key, "LogPath");
  config.LogFile = ReadTextValue(key, "LogFile");
  config.CAFile = ReadTextValue(key, "CAFile");
  const std::string timeout = ReadTextValue(key, "timeout");
  config.TimeoutSeconds = timeout.empty() ? kDefaultTimeoutSeconds
                                          : StrToInt(timeout);
  config.RejectedPath = ReadTextValue(key, "RejectedPath");
  if (config.LogPath.empty()) {
    // Where the path can't be had, the log goes to the current folder, as
    // an empty folder name means there.
    Result<std::string> folder = platform::ExecutableFolder();
    if (folder.ok()) config.LogPath = std::move(folder).value();
  }
}

}  // namespace morvane
