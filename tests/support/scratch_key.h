// A registry key of its own for one test, so that the configuration read
// runs against the real store on both systems: the registry under
// HKEY_LOCAL_MACHINE on Windows, a registry file (named by MORVANE_REGISTRY
// for the test's run, readable by its owner alone) on Linux. Removed at the
// end. Test thread only.
#ifndef MORVANE_TESTS_SUPPORT_SCRATCH_KEY_H_
#define MORVANE_TESTS_SUPPORT_SCRATCH_KEY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace morvane::testing {

class ScratchKey final {
 public:
  ScratchKey();
  ~ScratchKey();
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  // The key's path below HKEY_LOCAL_MACHINE, for OpenMachineKey.
  const std::string& path() const { return path_; }

  // Stores a value of any type with exactly these data bytes.
  void Set(const std::string& name, std::uint32_t type, std::string_view data);
  // A REG_SZ value with its final NUL, as the registry keeps text.
  void SetText(const std::string& name, const std::string& text) {
    Set(name, platform::kRegSz,
        std::string_view(text.c_str(), text.size() + 1));
  }

  platform::RegistryKey Open() const { return platform::OpenMachineKey(path_); }

 private:
  struct Store;  // per operating system
  std::unique_ptr<Store> store_;
  std::string path_;
};

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_SCRATCH_KEY_H_
