#include "config/configuration.h"

#include <cstring>
#include <memory>

#include "base/exception.h"
#include "config/str_to_int.h"
#include "platform/process.h"

namespace morvane {

std::string ReadTextValue(platform::RegistryKey& key, const std::string& name) {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  if (!key.QueryInfo(name, &type, &size) || size == 0) return std::string();
  std::string data;
  if (!key.QueryData(name, size, &type, &data)) {
    throw ERegistryException("Failed to get data for '" + name + "'");
  }
  if (type != platform::kRegSz && type != platform::kRegExpandSz) {
    throw ERegistryException("Invalid data type for '" + name + "'");
  }
  return data.substr(0, data.find('\0'));
}

void ReadConfiguration(Configuration& config) {
  {
    std::unique_ptr<platform::RegistryKey> key =
        platform::OpenMachineKey(kConfigurationKey);
    config.Path = ReadTextValue(*key, "path");
    config.Script = ReadTextValue(*key, "script");
    config.TimerSeconds = StrToInt(ReadTextValue(*key, "timer"));
    config.LogPath = ReadTextValue(*key, "LogPath");
    config.LogFile = ReadTextValue(*key, "LogFile");
  }
  if (config.LogPath.empty()) config.LogPath = platform::ExecutableFolder();
}

}  // namespace morvane
