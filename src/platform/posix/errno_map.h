// The one place where errno values become Windows error numbers, so that
// the log and the event log show the same numbers on both platforms. Pure
// functions: any thread may call them.
#ifndef MORVANE_PLATFORM_POSIX_ERRNO_MAP_H_
#define MORVANE_PLATFORM_POSIX_ERRNO_MAP_H_

#include <cstdint>

namespace morvane::platform {

// File and system errors: ENOENT 2, EACCES/EPERM/EISDIR/ELOOP 5, EMFILE 4,
// ENAMETOOLONG 206 and so on. Unknown values map to 1117 (an I/O error).
std::uint32_t WindowsErrorFromErrno(int error);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_POSIX_ERRNO_MAP_H_
