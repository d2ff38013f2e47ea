/*
 * Registers and unregisters an event source by writing or deleting its key under the Application
 * event log in HKEY_LOCAL_MACHINE. ScopedKey closes the opened key on each return path, and
 * FromStatus hands each registry status on unchanged as an ErrorCode.
 */
#include "platform/win32/event_source.h"

#include <windows.h>

namespace morvane::platform {
namespace {

class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  HKEY* receive() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

ErrorCode FromStatus(LSTATUS status) {
  return ErrorCode(static_cast<std::uint32_t>(status));
}

std::string EventSourceKey(const std::string& source) {
  return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" +
         source;
}

}  // namespace

ErrorCode AddEventSource(const std::string& source,
                         const std::string& message_file) {
  // Opened for setting values only, which is all the two writes below need; an existing key is
  // opened rather than failing.
  ScopedKey key;
  LSTATUS status = RegCreateKeyExA(
      HKEY_LOCAL_MACHINE, EventSourceKey(source).c_str(), /*Reserved=*/0,
      /*lpClass=*/nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
      /*lpSecurityAttributes=*/nullptr, key.receive(),
      /*lpdwDisposition=*/nullptr);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  // REG_EXPAND_SZ, as the event log expects of a message file's path; the
  // terminating zero belongs to the data.
  status = RegSetValueExA(key.get(), "EventMessageFile", /*Reserved=*/0,
                          REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(message_file.c_str()),
                          static_cast<DWORD>(message_file.size() + 1));
  // A failure here leaves the key created, and a failure of the next write leaves EventMessageFile
  // set.
  if (status != ERROR_SUCCESS) return FromStatus(status);
  const DWORD types =
      EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  status =
      RegSetValueExA(key.get(), "TypesSupported", /*Reserved=*/0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&types), sizeof types);
  return FromStatus(status);
}

ErrorCode RemoveEventSource(const std::string& source) {
  LSTATUS status =
      RegDeleteTreeA(HKEY_LOCAL_MACHINE, EventSourceKey(source).c_str());
  // A key that is already gone counts as removed, so removing twice succeeds.
  if (status == ERROR_FILE_NOT_FOUND) return kOk;
  return FromStatus(status);
}

}  // namespace morvane::platform
