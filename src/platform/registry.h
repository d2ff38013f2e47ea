// The configuration store: one key of the local machine hive. On Windows it
// is the registry itself; on Linux a REGEDIT4-style text file (path from
// MORVANE_REGISTRY, default /etc/morvane/registry.reg). Nothing here writes
// a value: the only change ever made is to create a missing key, empty.
// Failures are Windows error numbers.
#ifndef MORVANE_PLATFORM_REGISTRY_H_
#define MORVANE_PLATFORM_REGISTRY_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/error_code.h"

namespace morvane::platform {

// Registry value types, with the Windows numbers.
enum RegistryType : std::uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
};

struct RegistryValueInfo {
  std::uint32_t type = kRegNone;
  std::uint32_t size = 0;  // bytes of data
};

struct RegistryData {
  std::uint32_t type = kRegNone;
  std::string bytes;  // as stored: text with its final NUL
};

// An opened key of the local machine hive; closed when it goes. Value names
// are matched without regard to case. Used by one thread at a time.
class RegistryKey final {
 public:
  ~RegistryKey();
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // A value's type and data size, without its data. Fails when the value
  // doesn't exist or the key isn't open.
  Result<RegistryValueInfo> QueryInfo(const std::string& name) const;
  // The value's type and at most `size` bytes of its data. Fails when the
  // value is gone, or no longer fits, since QueryInfo.
  Result<RegistryData> QueryData(const std::string& name,
                                 std::uint32_t size) const;

  // Why the store itself can't be used, in words for the event log (such as
  // a registry file that is no regular file); "" when it can. Queries then
  // fail as for a key that could not be opened.
  const std::string& unusable_reason() const { return unusable_reason_; }

  // Where the key lives, in words for the user: "HKEY_LOCAL_MACHINE\<path>"
  // on Windows; the registry file's path and the key on Linux.
  const std::string& location() const { return location_; }
  // Why a secret stored in the key may be read by others than the
  // administrators, in words for a warning; "" when nothing says so. On
  // Linux: a registry file that its group or all users may read. On
  // Windows the registry's own rights decide, and a protected value
  // (platform/secret.h) keeps a secret from readers of the key.
  const std::string& exposure() const { return exposure_; }

 private:
  friend RegistryKey OpenMachineKey(const std::string& path);
  struct State;  // per operating system
  explicit RegistryKey(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
  std::string unusable_reason_;
  std::string location_;
  std::string exposure_;
};

// Opens HKEY_LOCAL_MACHINE\<path> with full access, creating it (empty) when
// missing. Never fails: a key that can't be opened or created answers every
// query with a failure, so every value reads as missing.
RegistryKey OpenMachineKey(const std::string& path);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_REGISTRY_H_
