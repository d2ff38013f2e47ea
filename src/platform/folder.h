// What a start checks about the configured folders: whether one is there,
// can be written, or lies inside another. Any thread may call these; only
// FolderWritable creates anything (a probe file it deletes at once).
#ifndef MORVANE_PLATFORM_FOLDER_H_
#define MORVANE_PLATFORM_FOLDER_H_

#include <string>

namespace morvane::platform {

// True when `path` names an existing folder (or a link to one), with or
// without its final separator. False for a missing path, a file, an empty
// path, and a path the process may not look at.
bool FolderExists(const std::string& path);

// True when files can be made in the folder `path` (with or without its
// final separator).
bool FolderWritable(const std::string& path);

// True when `path` is the folder `folder` or a place inside it, once both
// are made absolute ("." and ".." resolved, links followed where they
// exist), in the system's way of comparing names.
bool SameOrInside(const std::string& folder, const std::string& path);

// The separator that joins a folder and a name: '\\' on Windows, '/' on
// Linux.
extern const char kPathSeparator;

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_FOLDER_H_
