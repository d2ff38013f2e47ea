/*
 * Keeps a test's scratch key in the real registry below HKEY_LOCAL_MACHINE; Set creates the key
 * when needed and writes one value, and the destructor removes it with everything below it.
 */
#include <windows.h>

#include <string>

#include "gtest/gtest.h"
#include "support/scratch_key.h"

namespace morvane::testing {

struct ScratchKey::Store {};

ScratchKey::ScratchKey() {
  // Process id and tick count keep the keys of test processes running side by side apart.
  path_ = "Software\\MorvaneTest-" + std::to_string(GetCurrentProcessId()) +
          "-" + std::to_string(GetTickCount64());
}

ScratchKey::~ScratchKey() {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, path_.c_str());
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_.c_str());
}

void ScratchKey::Set(const std::string& name, std::uint32_t type,
                     std::string_view data) {
  HKEY key = nullptr;
  // On failure ASSERT_EQ returns from Set, so no value is written.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, type,
                           reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS)
      << name;
  RegCloseKey(key);
}

}  // namespace morvane::testing
