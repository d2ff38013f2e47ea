#include "platform/folder.h"

#include <sys/stat.h>

namespace morvane::platform {

bool FolderExists(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

}  // namespace morvane::platform
