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

// Socket errors: the Windows Sockets number of the same meaning
// (ECONNREFUSED 10061, ETIMEDOUT 10060, EPIPE 10058 and so on). Values
// without a counterpart map to 10107 (WSASYSCALLFAILURE), which has no text,
// rather than to a number that would name a wrong cause.
std::uint32_t WsaErrorFromErrno(int error);

// getaddrinfo() results: EAI_NONAME 11001, EAI_AGAIN 11002, EAI_FAIL 11003,
// EAI_NODATA 11004; EAI_SYSTEM takes errno.
std::uint32_t WsaErrorFromLookup(int error);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_POSIX_ERRNO_MAP_H_
