#include "platform/file.h"

#include <windows.h>

#include <utility>

#include "platform/system_error.h"
#include "platform/win32/last_error.h"
#include "platform/win32/scoped_handle.h"

namespace morvane::platform {
namespace {

HANDLE ToHandle(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

}  // namespace

Result<std::uint32_t> File::Read(char* buffer, std::uint32_t size) {
  if (!is_open()) return ErrorCode(kErrorInvalidHandle);
  DWORD read = 0;
  if (!ReadFile(ToHandle(native_), buffer, size, &read,
                /*lpOverlapped=*/nullptr)) {
    return LastError();
  }
  return static_cast<std::uint32_t>(read);
}

Result<std::uint64_t> File::Size() const {
  if (!is_open()) return ErrorCode(kErrorInvalidHandle);
  LARGE_INTEGER value;
  if (!GetFileSizeEx(ToHandle(native_), &value)) return LastError();
  return static_cast<std::uint64_t>(value.QuadPart);
}

Result<FileSnapshot> File::Snapshot() const {
  if (!is_open()) return ErrorCode(kErrorInvalidHandle);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(ToHandle(native_), &info)) {
    return LastError();
  }
  auto join = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  FileSnapshot snapshot;
  snapshot.volume = info.dwVolumeSerialNumber;
  snapshot.index = join(info.nFileIndexHigh, info.nFileIndexLow);
  snapshot.size = join(info.nFileSizeHigh, info.nFileSizeLow);
  snapshot.modified = static_cast<std::int64_t>(join(
      info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  return snapshot;
}

ErrorCode File::Write(std::string_view bytes) {
  if (!is_open()) return ErrorCode(kErrorInvalidHandle);
  DWORD written = 0;
  if (!WriteFile(ToHandle(native_), bytes.data(),
                 static_cast<DWORD>(bytes.size()), &written,
                 /*lpOverlapped=*/nullptr)) {
    return LastError();
  }
  return kOk;
}

ErrorCode File::Close() {
  if (!is_open()) return kOk;
  ScopedHandle handle(ToHandle(std::exchange(native_, kNone)));
  return handle.Close() ? kOk : LastError();
}

}  // namespace morvane::platform
