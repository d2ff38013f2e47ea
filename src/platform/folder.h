// Whether a configured folder is there, so that a start can warn about a
// spool or log folder that does not exist. Any thread may call it; it never
// creates anything.
#ifndef MORVANE_PLATFORM_FOLDER_H_
#define MORVANE_PLATFORM_FOLDER_H_

#include <string>

namespace morvane::platform {

// True when `path` names an existing folder (or a link to one), with or
// without its final separator. False for a missing path, a file, an empty
// path, and a path the process may not look at.
bool FolderExists(const std::string& path);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_FOLDER_H_
