#include "platform/folder.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace morvane::platform {
namespace {

// `path` made absolute, "." and ".." resolved and links followed as far as
// the path exists; the rest is resolved by its text. Ends with '/'.
std::string Absolute(const std::string& path) {
  std::string text = path;
  if (text.empty() || text[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    text = std::string(cwd) + "/" + text;
  }
  // The longest part of the path that exists is resolved by the system.
  std::string rest;
  for (;;) {
    char resolved[PATH_MAX];
    if (realpath(text.c_str(), resolved) != nullptr) {
      text = std::string(resolved) + "/" + rest;
      break;
    }
    const std::size_t slash = text.find_last_of('/');
    if (slash == std::string::npos || slash == 0) {
      text += "/" + rest;
      break;
    }
    rest = text.substr(slash + 1) + "/" + rest;
    text.erase(slash);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string absolute = "/";
  for (const std::string& part : parts) absolute += part + "/";
  return absolute;
}

}  // namespace

const char kPathSeparator = '/';

bool FolderExists(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

bool FolderWritable(const std::string& path) {
  return FolderExists(path) && access(path.c_str(), W_OK | X_OK) == 0;
}

bool SameOrInside(const std::string& folder, const std::string& path) {
  const std::string outer = Absolute(folder);
  return Absolute(path).compare(0, outer.size(), outer) == 0;
}

}  // namespace morvane::platform
