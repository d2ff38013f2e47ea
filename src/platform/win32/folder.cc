// Through the ANSI function, as the configured folders are 8-bit text in the
// system's code page.
#include "platform/folder.h"

#include <windows.h>

namespace morvane::platform {

bool FolderExists(const std::string& path) {
  if (path.empty()) return false;
  // A final backslash is fine here: "C:\spool\" names the folder itself.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace morvane::platform
