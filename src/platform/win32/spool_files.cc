// Spool file operations on Windows: the ANSI file functions, so that 8-bit
// names travel as bytes, and GetLastError codes returned as they are.
// Used by the upload cycle's thread only.
#include "platform/spool_files.h"

#include <windows.h>

namespace morvane::platform {
namespace {

HANDLE ToHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

struct DirectorySearch::State {
  HANDLE find = INVALID_HANDLE_VALUE;
};

DirectorySearch::DirectorySearch() = default;
DirectorySearch::~DirectorySearch() { Close(); }

bool DirectorySearch::First(const std::string& mask, std::string* name) {
  Close();
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(mask.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  state_ = std::make_unique<State>();
  state_->find = find;
  name->assign(data.cFileName);
  return true;
}

bool DirectorySearch::Next(std::string* name) {
  if (!state_) return false;
  WIN32_FIND_DATAA data;
  if (!FindNextFileA(state_->find, &data)) return false;
  name->assign(data.cFileName);
  return true;
}

void DirectorySearch::Close() {
  if (state_ && state_->find != INVALID_HANDLE_VALUE) FindClose(state_->find);
  state_.reset();
}

std::uint32_t OpenSpoolFile(const std::string& name, FileHandle* handle) {
  *handle = kInvalidFileHandle;
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ,
                            /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  *handle = reinterpret_cast<FileHandle>(file);
  return 0;
}

std::uint32_t ReadSpoolFile(FileHandle handle, char* buffer, std::uint32_t size,
                            std::uint32_t* got) {
  DWORD read = 0;
  BOOL ok = ReadFile(ToHandle(handle), buffer, size, &read,
                     /*lpOverlapped=*/nullptr);
  *got = ok ? read : 0;
  return ok ? 0 : GetLastError();
}

std::uint32_t SpoolFileSize(FileHandle handle, std::uint64_t* size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(ToHandle(handle), &value)) {
    *size = 0;
    return GetLastError();
  }
  *size = static_cast<std::uint64_t>(value.QuadPart);
  return 0;
}

void PrepareSpoolText(char* /*data*/, std::size_t /*size*/) {}

std::uint32_t CloseSpoolFile(FileHandle handle) {
  return CloseHandle(ToHandle(handle)) ? 0 : GetLastError();
}

std::uint32_t DeleteSpoolFile(const std::string& name) {
  return DeleteFileA(name.c_str()) ? 0 : GetLastError();
}

}  // namespace morvane::platform
