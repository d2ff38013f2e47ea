// The activity log's file operations on Windows: the ANSI file functions,
// with the access and sharing that the log promises (an unshared
// time-stamped file, a shared fixed-name file). Any thread may call them.
#include "platform/log_file.h"

#include <windows.h>

#include "platform/win32/last_error.h"

namespace morvane::platform {

Result<File> CreateLogFile(const std::string& name) {
  // OPEN_ALWAYS rather than CREATE_ALWAYS: two starts within one second
  // compute the same time-stamped name, and the second must not wipe the
  // first one's lines.
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                            /*dwShareMode=*/0, /*lpSecurityAttributes=*/nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            /*hTemplateFile=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  SetFilePointer(file, 0, /*lpDistanceToMoveHigh=*/nullptr, FILE_END);
  return File(reinterpret_cast<std::intptr_t>(file));
}

bool FileExists(const std::string& name) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(name.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Result<File> OpenLogFileShared(const std::string& name) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE,
                            /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  SetFilePointer(file, 0, /*lpDistanceToMoveHigh=*/nullptr, FILE_END);
  return File(reinterpret_cast<std::intptr_t>(file));
}

}  // namespace morvane::platform
