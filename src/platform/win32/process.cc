// Facts about the running process on Windows: its module file name through
// the ANSI function, in the system's ANSI code page. Any thread may call it.
#include "platform/process.h"

#include <windows.h>

#include <vector>

#include "platform/system_error.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_folder.h"

namespace morvane::platform {

std::string FolderOfPath(std::string_view path, unsigned code_page) {
  size_t end = 0;  // one past the last separator seen
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsDBCSLeadByteEx(code_page, c) && i + 1 < path.size()) {
      ++i;  // the trail byte belongs to this character
    } else if (c == '\\' || c == ':') {
      end = i + 1;
    }
  }
  return std::string(path.substr(0, end));
}

Result<std::string> ExecutablePath() {
  // 1001 characters hold every path the system hands out without the long
  // path prefix; a longer one grows the buffer rather than being cut, since
  // a cut path names another folder.
  std::vector<char> buffer(1001);
  for (;;) {
    DWORD length = GetModuleFileNameA(/*hModule=*/nullptr, buffer.data(),
                                      static_cast<DWORD>(buffer.size()));
    if (length == 0) return LastError();
    if (length < buffer.size()) return std::string(buffer.data(), length);
    if (buffer.size() >= 65536) return ErrorCode(kErrorFilenameTooLong);
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::string> ExecutableFolder() {
  Result<std::string> path = ExecutablePath();
  if (!path.ok()) return path;
  return FolderOfPath(path.value(), CP_ACP);
}

std::string RawCommandLine() {
  const char* line = GetCommandLineA();
  return line == nullptr ? std::string() : std::string(line);
}

bool StdoutReachesUser() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) {
    // Redirected: whoever reads the file or pipe sees the text.
    return GetFileType(out) != FILE_TYPE_UNKNOWN;
  }
  // A console that only this process holds was made for it and vanishes
  // with it, before anyone could read the text.
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) > 1;
}

int FailedStartExitCode() { return 0; }

}  // namespace morvane::platform
