// The configuration store: one key of the local machine hive. On Windows it
// is the registry itself; on Linux a REGEDIT4-style text file (path from
// MORVANE_REGISTRY, default /etc/morvane/registry.reg). Nothing here writes
// a value: the only change ever made is to create a missing key, empty.
#ifndef MORVANE_PLATFORM_REGISTRY_H_
#define MORVANE_PLATFORM_REGISTRY_H_

#include <cstdint>
#include <memory>
#include <string>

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

// An opened key. Value names are matched without regard to case. Used by
// one thread at a time.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Asks for a value's type and data size without fetching it. False when
  // the value doesn't exist or the key isn't open.
  virtual bool QueryInfo(const std::string& name, std::uint32_t* type,
                         std::uint32_t* size) = 0;
  // Fetches at most `size` bytes of the value's data into `data`. False when
  // the value is gone, or no longer fits, since QueryInfo.
  virtual bool QueryData(const std::string& name, std::uint32_t size,
                         std::uint32_t* type, std::string* data) = 0;
};

// Opens HKEY_LOCAL_MACHINE\<path> with full access, creating it (empty) when
// missing. Never fails: a key that can't be opened or created answers every
// query with false.
std::unique_ptr<RegistryKey> OpenMachineKey(const std::string& path);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_REGISTRY_H_
