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

// NtQueryInformationFile with FileInternalInformation: the file's index on
// its volume (what GetFileInformationByHandle gives as nFileIndex). Found
// in ntdll.dll, which every process has loaded, so the executable imports
// nothing more. False where it can't be had.
bool QueryFileIndex(HANDLE handle, std::uint64_t* index) {
  struct IoStatusBlock {
    void* status_or_pointer;
    ULONG_PTR information;
  };
  using QueryInformationFile =
      LONG(WINAPI*)(HANDLE, IoStatusBlock*, void*, ULONG, int);
  constexpr int kFileInternalInformation = 6;
  static const auto query = [] {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll == nullptr
               ? nullptr
               : reinterpret_cast<QueryInformationFile>(reinterpret_cast<void*>(
                     GetProcAddress(ntdll, "NtQueryInformationFile")));
  }();
  if (query == nullptr) return false;
  IoStatusBlock status{};
  LARGE_INTEGER internal{};
  if (query(handle, &status, &internal, sizeof internal,
            kFileInternalInformation) < 0) {
    return false;
  }
  *index = static_cast<std::uint64_t>(internal.QuadPart);
  return true;
}

}  // namespace

Result<File> OpenFileToRead(const std::string& name) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ,
                            /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  return File(reinterpret_cast<std::intptr_t>(file));
}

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
  const HANDLE handle = ToHandle(native_);
  // The file's index from the file system itself. GetFileInformationByHandle
  // (and FileIdInfo) would also ask for the volume's serial number, which
  // costs a round trip to another process under Wine, twice per file; the
  // snapshots compared are always of one name, so of one volume, and the
  // volume is left out.
  std::uint64_t index = 0;
  if (!QueryFileIndex(handle, &index)) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return LastError();
    index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
            info.nFileIndexLow;
  }
  FILE_STANDARD_INFO standard;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard,
                                    sizeof standard) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic,
                                    sizeof basic)) {
    return LastError();
  }
  return FileSnapshot{
      .volume = 0,
      .index = index,
      .size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
      .modified = basic.LastWriteTime.QuadPart};
}

ErrorCode File::Rewind() {
  if (!is_open()) return ErrorCode(kErrorInvalidHandle);
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(ToHandle(native_), start, nullptr, FILE_BEGIN)) {
    return LastError();
  }
  return kOk;
}

ErrorCode File::Write(std::string_view bytes) {
  if (!is_open()) return ErrorCode(kErrorInvalidHandle);
  const HANDLE file = ToHandle(native_);
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                            &written, /*lpOverlapped=*/nullptr);
  if (ok && written == bytes.size()) return kOk;
  const ErrorCode error = ok ? ErrorCode(ERROR_DISK_FULL) : LastError();
  if (written > 0) {
    // The part that went in would glue the next line to it.
    LARGE_INTEGER back{};
    back.QuadPart = -static_cast<LONGLONG>(written);
    if (SetFilePointerEx(file, back, nullptr, FILE_CURRENT)) {
      SetEndOfFile(file);
    }
  }
  return error;
}

ErrorCode File::Close() {
  if (!is_open()) return kOk;
  ScopedHandle handle(ToHandle(std::exchange(native_, kNone)));
  return handle.Close() ? kOk : LastError();
}

}  // namespace morvane::platform
