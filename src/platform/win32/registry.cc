// The configuration store on Windows: the registry itself, through the ANSI
// functions so that 8-bit names and texts travel as bytes. A key object is
// used by one thread at a time.
#include "platform/registry.h"

#include <windows.h>

namespace morvane::platform {
namespace {

class Win32RegistryKey : public RegistryKey {
 public:
  // `key` is null when the key could not be opened; every query then fails.
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  ~Win32RegistryKey() override {
    if (key_ != nullptr) RegCloseKey(key_);
  }

  bool QueryInfo(const std::string& name, std::uint32_t* type,
                 std::uint32_t* size) override {
    if (key_ == nullptr) return false;
    DWORD value_type = 0;
    DWORD value_size = 0;
    if (RegQueryValueExA(key_, name.c_str(), /*lpReserved=*/nullptr,
                         &value_type, /*lpData=*/nullptr,
                         &value_size) != ERROR_SUCCESS) {
      return false;
    }
    *type = value_type;
    *size = value_size;
    return true;
  }

  bool QueryData(const std::string& name, std::uint32_t size,
                 std::uint32_t* type, std::string* data) override {
    if (key_ == nullptr) return false;
    // One spare byte, so that an empty request still hands the system a
    // buffer it may write into.
    std::string buffer(static_cast<size_t>(size) + 1, '\0');
    DWORD value_type = 0;
    DWORD value_size = size;
    if (RegQueryValueExA(key_, name.c_str(), /*lpReserved=*/nullptr,
                         &value_type, reinterpret_cast<BYTE*>(buffer.data()),
                         &value_size) != ERROR_SUCCESS) {
      return false;
    }
    buffer.resize(value_size);
    *type = value_type;
    *data = std::move(buffer);
    return true;
  }

 private:
  HKEY key_;
};

}  // namespace

std::unique_ptr<RegistryKey> OpenMachineKey(const std::string& path) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // The outcome is not looked at: a key that can't be opened (or created)
  // leaves `key` null and reads as a key without values.
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), /*Reserved=*/0,
                      /*lpClass=*/nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, /*lpSecurityAttributes=*/nullptr, &key,
                      &disposition) != ERROR_SUCCESS) {
    key = nullptr;
  }
  return std::make_unique<Win32RegistryKey>(key);
}

}  // namespace morvane::platform
