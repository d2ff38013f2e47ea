// The folder part of a Windows path in an ANSI code page, kept apart from
// the process query so that tests can try double-byte code pages. Pure
// function; any thread may call it.
#ifndef MORVANE_PLATFORM_WIN32_PATH_FOLDER_H_
#define MORVANE_PLATFORM_WIN32_PATH_FOLDER_H_

#include <string>
#include <string_view>

namespace morvane::platform {

// `path` up to and including its last backslash or colon; empty when it has
// neither. In a double-byte code page the trail byte of a character is never
// taken for a separator (0x5C is a trail byte in Shift-JIS, for instance).
std::string FolderOfPath(std::string_view path, unsigned code_page);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_WIN32_PATH_FOLDER_H_
