/*
 * Fills a Configuration from the values of one registry key, with one helper per kind of setting:
 * text, integer, 0/1 switch, protected or plain secret, connection count and the proxy group.
 * Every helper reads through ReadTextValue, which gives empty text for a missing or empty value,
 * so each helper picks its default when the text is empty. ReadConfiguration calls them in a fixed
 * order and stops at the first failure, leaving the fields read before it filled. Only after every
 * read succeeds does an empty log path get the executable's folder.
 */
#include "config/configuration.h"

#include <optional>
#include <string>
#include <utility>

#include "config/str_to_int.h"
#include "platform/process.h"
#include "platform/secret.h"
#include "platform/system_error.h"

namespace morvane {
namespace {

// Adapts ReadTextValue's StatusOr to the out-parameter form that ReadConfiguration's chain uses;
// `value` is left untouched on failure.
Status ReadText(const platform::RegistryKey& key, const std::string& name,
                std::string& value) {
  StatusOr<std::string> text = ReadTextValue(key, name);
  if (!text.ok()) return text.status();
  value = std::move(text).value();
  return {};
}

// An integer setting; `missing` stands in for an empty one where the
// setting is optional.
Status ReadInteger(const platform::RegistryKey& key, const std::string& name,
                   const std::int32_t* missing, std::int32_t& value) {
  std::string text;
  if (Status read = ReadText(key, name, text); !read.ok()) return read;
  // Only a null `missing` lets empty text reach StrToInt, which fails on it: "timer" passes null,
  // so an empty or missing "timer" fails the start, while an empty "timeout" becomes 120.
  if (text.empty() && missing != nullptr) {
    value = *missing;
    return {};
  }
  StatusOr<std::int32_t> number = StrToInt(text);
  if (!number.ok()) return number.status();
  value = number.value();
  return {};
}

// A switch: "0" is off, "1" on, missing or empty `missing`. Anything else
// fails the start rather than leave the service without what was asked for.
Status ReadSwitch(const platform::RegistryKey& key, const std::string& name,
                  bool missing, bool& value) {
  std::string text;
  if (Status read = ReadText(key, name, text); !read.ok()) return read;
  // Empty covers a missing value too, because ReadTextValue returns empty text for one.
  if (text.empty()) {
    value = missing;
  } else if (text == "0") {
    value = false;
  } else if (text == "1") {
    value = true;
  } else {
    // The comparison is exact, so "true", "01" or " 1" all fail here, and the message names both
    // the text and the setting.
    return Status::Failure("'" + text + "' is not a valid value for '" + name +
                           "' (0 or 1)");
  }
  return {};
}

// A secret: text, or on Windows a REG_BINARY that the machine's data
// protection made (*is_protected is then true).
Status ReadSecret(const platform::RegistryKey& key, const std::string& name,
                  std::string& value, bool& is_protected) {
  // Cleared first so that a text fallback or a failure never leaves a true from an earlier call.
  is_protected = false;
  Result<platform::RegistryValueInfo> info = key.QueryInfo(name);
  // A value that is missing, empty or not REG_BINARY goes the text way, so a plain-text password
  // still works and any other type fails as ReadTextValue does.
  if (!info.ok() || info->size == 0 || info->type != platform::kRegBinary) {
    return ReadText(key, name, value);
  }
  Result<platform::RegistryData> data = key.QueryData(name, info->size);
  if (!data.ok()) {
    return Status::Failure("Failed to get data for '" + name + "'");
  }
  // The fetched data's type is checked again; data that is not binary at this point is read as
  // text after all.
  if (data->type != platform::kRegBinary) return ReadText(key, name, value);
  Result<std::string> secret = platform::UnprotectSecret(data->bytes);
  if (!secret.ok()) {
    // The system error code travels with the failure as well as its text.
    return Status::Failure("'" + name + "' can not be unprotected: " +
                               platform::SystemErrorText(secret.error().code()),
                           secret.error().code());
  }
  value = std::move(secret.value());
  is_protected = true;
  return {};
}

// The four values are read into locals and handed to MakeProxySettings together, so a failed read
// returns before `proxy` is touched at all.
Status ReadProxy(const platform::RegistryKey& key, ProxySettings& proxy) {
  std::string server;
  std::string user;
  std::string password;
  bool password_protected = false;
  std::string no_proxy;
  Status read = ReadText(key, "ProxyServer", server);
  if (read.ok()) read = ReadText(key, "ProxyUser", user);
  if (read.ok()) {
    read = ReadSecret(key, "ProxyPassword", password, password_protected);
  }
  if (read.ok()) read = ReadText(key, "NoProxy", no_proxy);
  if (!read.ok()) return read;
  return MakeProxySettings(server, user, password, password_protected,
                           no_proxy, &proxy);
}

// How many posts may be under way at once: missing or empty is 1; a number
// written as "timer" may be, from 1 to kMostConnections.
Status ReadConnections(const platform::RegistryKey& key, std::int32_t& value) {
  std::string text;
  if (Status read = ReadText(key, "Connections", text); !read.ok()) {
    return read;
  }
  if (text.empty()) {
    value = 1;
    return {};
  }
  // TryStrToInt accepts the same forms as "timer", so "$10" or "0x10" gives 16; 0, negative
  // numbers, anything above kMostConnections and non-integers all fail with the range in the
  // message.
  const std::optional<std::int32_t> number = TryStrToInt(text);
  if (!number || *number < 1 || *number > kMostConnections) {
    return Status::Failure("'" + text +
                           "' is not a valid value for 'Connections' (1 to " +
                           std::to_string(kMostConnections) + ")");
  }
  value = *number;
  return {};
}

}  // namespace

StatusOr<std::string> ReadTextValue(const platform::RegistryKey& key,
                                    const std::string& name) {
  Result<platform::RegistryValueInfo> info = key.QueryInfo(name);
  // A failed QueryInfo counts as a missing value, not as an error, so an absent setting reads as
  // empty text.
  if (!info.ok() || info->size == 0) return std::string();
  Result<platform::RegistryData> data = key.QueryData(name, info->size);
  if (!data.ok()) {
    return Status::Failure("Failed to get data for '" + name + "'");
  }
  if (data->type != platform::kRegSz && data->type != platform::kRegExpandSz) {
    return Status::Failure("Invalid data type for '" + name + "'");
  }
  const std::string& bytes = data->bytes;
  // The data is cut at its first NUL, dropping a stored terminator and anything after it; with no
  // NUL, find gives npos and substr keeps the whole text.
  return bytes.substr(0, bytes.find('\0'));
}

Status ReadConfiguration(const platform::RegistryKey& key,
                         Configuration& config) {
  // A key that could not be used carries its reason, which is returned before any value is read.
  if (!key.unusable_reason().empty()) {
    return Status::Failure(key.unusable_reason());
  }
  // A named local because ReadInteger takes its default by pointer.
  const std::int32_t default_timeout = kDefaultTimeoutSeconds;
  Status read = ReadText(key, "path", config.spool_path);
  if (read.ok()) read = ReadText(key, "script", config.script_url);
  if (read.ok()) read = ReadInteger(key, "timer", nullptr, config.timer_seconds);
  if (read.ok()) read = ReadText(key, "LogPath", config.log_path);
  if (read.ok()) read = ReadText(key, "LogFile", config.log_file);
  if (read.ok()) read = ReadText(key, "CAFile", config.ca_file);
  if (read.ok()) {
    read = ReadInteger(key, "timeout", &default_timeout, config.timeout_seconds);
  }
  if (read.ok()) read = ReadText(key, "RejectedPath", config.rejected_path);
  if (read.ok()) read = ReadSwitch(key, "Watch", false, config.watch);
  if (read.ok()) read = ReadSwitch(key, "KeepAlive", true, config.keep_alive);
  if (read.ok()) read = ReadConnections(key, config.connections);
  if (read.ok()) read = ReadProxy(key, config.proxy);
  if (!read.ok()) return read;
  if (config.log_path.empty()) {
    // Where the path can't be had, the log goes to the current folder, as
    // an empty folder name means there.
    Result<std::string> folder = platform::ExecutableFolder();
    if (folder.ok()) config.log_path = std::move(folder).value();
  }
  return {};
}

}  // namespace morvane
