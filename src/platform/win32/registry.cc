// The configuration store on Windows: the registry itself, through the ANSI
// functions so that 8-bit names and texts travel as bytes. A key object is
// used by one thread at a time.
#include "platform/registry.h"

#include <windows.h>

#include <utility>

#include "platform/system_error.h"

namespace morvane::platform {

// `key` is null when the key could not be opened; every query then fails.
struct RegistryKey::State {
  explicit State(HKEY opened) : key(opened) {}
  ~State() {
    if (key != nullptr) RegCloseKey(key);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  HKEY key = nullptr;
};

RegistryKey::RegistryKey(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&& other) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept = default;

Result<RegistryValueInfo> RegistryKey::QueryInfo(
    const std::string& name) const {
  if (state_->key == nullptr) return ErrorCode(kErrorInvalidHandle);
  DWORD type = 0;
  DWORD size = 0;
  // The registry functions return their error rather than setting the
  // thread's last error.
  const LSTATUS status =
      RegQueryValueExA(state_->key, name.c_str(), /*lpReserved=*/nullptr, &type,
                       /*lpData=*/nullptr, &size);
  if (status != ERROR_SUCCESS) {
    return ErrorCode(static_cast<std::uint32_t>(status));
  }
  return RegistryValueInfo{type, size};
}

Result<RegistryData> RegistryKey::QueryData(const std::string& name,
                                            std::uint32_t size) const {
  if (state_->key == nullptr) return ErrorCode(kErrorInvalidHandle);
  // One spare byte, so that an empty request still hands the system a
  // buffer it may write into.
  std::string buffer(static_cast<size_t>(size) + 1, '\0');
  DWORD type = 0;
  DWORD got = size;
  const LSTATUS status =
      RegQueryValueExA(state_->key, name.c_str(), /*lpReserved=*/nullptr, &type,
                       reinterpret_cast<BYTE*>(buffer.data()), &got);
  if (status != ERROR_SUCCESS) {
    return ErrorCode(static_cast<std::uint32_t>(status));
  }
  buffer.resize(got);
  return RegistryData{type, std::move(buffer)};
}

RegistryKey OpenMachineKey(const std::string& path) {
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
  RegistryKey opened(std::make_unique<RegistryKey::State>(key));
  opened.location_ = "HKEY_LOCAL_MACHINE\\" + path;
  while (opened.location_.back() == '\\') opened.location_.pop_back();
  return opened;
}

}  // namespace morvane::platform
