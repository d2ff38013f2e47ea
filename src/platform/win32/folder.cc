// Through the ANSI functions, as the configured folders are 8-bit text in
// the system's code page.
#include "platform/folder.h"

#include <windows.h>

#include <string>

#include "base/ascii.h"

namespace morvane::platform {
namespace {

// The full path of `path` (relative to the current folder, "." and ".."
// resolved), ending with a backslash.
std::string Full(const std::string& path) {
  char full[MAX_PATH * 4];
  const DWORD length =
      GetFullPathNameA(path.c_str(), sizeof full, full, /*lpFilePart=*/nullptr);
  std::string text =
      length == 0 || length >= sizeof full ? path : std::string(full, length);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  if (text.empty() || text.back() != '\\') text += '\\';
  return text;
}

}  // namespace

const char kPathSeparator = '\\';

bool FolderExists(const std::string& path) {
  if (path.empty()) return false;
  // A final backslash is fine here: "C:\spool\" names the folder itself.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FolderWritable(const std::string& path) {
  if (!FolderExists(path)) return false;
  // The rights on a folder are the access lists', which only an attempt
  // tells reliably: a probe file, deleted as it is closed.
  const std::string probe = Full(path) + "morvane-write-probe-" +
                            std::to_string(GetCurrentProcessId()) + ".tmp";
  HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0,
                            /*lpSecurityAttributes=*/nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                            /*hTemplateFile=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool SameOrInside(const std::string& folder, const std::string& path) {
  const std::string outer = Full(folder);
  const std::string inner = Full(path);
  // Windows compares names without regard to case.
  return inner.size() >= outer.size() &&
         ascii::EqualsIgnoreCase(std::string_view(inner).substr(0, outer.size()),
                                 outer);
}

}  // namespace morvane::platform
