/*
 * Translates POSIX errno and getaddrinfo codes into Windows error numbers, so callers report one
 * numbering on every system: one table for file errors, one for socket errors, one for lookup
 * failures, the last handing EAI_SYSTEM on to the socket table.
 */
#include "platform/posix/errno_map.h"

#include <netdb.h>

#include <cerrno>

#include "platform/socket.h"
#include "platform/system_error.h"

namespace morvane::platform {

std::uint32_t WindowsErrorFromErrno(int error) {
  switch (error) {
    // A zero errno stays 0, so success passes through unchanged.
    case 0:
      return 0;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    // ELOOP, which open gives when it won't follow a final symbolic link, reads as access denied.
    case ELOOP:
    case EROFS:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
      return kErrorSharingViolation;
    case EINVAL:
      return kErrorInvalidParameter;
    case EPIPE:
      return kErrorBrokenPipe;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EEXIST:
      return kErrorFileExists;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    // Unlisted errnos become kErrorIoDevice instead of passing through, since raw errno values
    // would mean other errors in the Windows numbering.
    default:
      return kErrorIoDevice;
  }
}

std::uint32_t WsaErrorFromErrno(int error) {
  switch (error) {
    case EINTR:
      return kWsaInterrupted;
    case EBADF:
      return 10009;
    case EACCES:
    case EPERM:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
    case ENFILE:
      return 10024;
    case EWOULDBLOCK:
      return kWsaWouldBlock;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return kWsaAddressNotAvailable;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return kWsaNetworkUnreachable;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return kWsaConnectionAborted;
    case ECONNRESET:
      return kWsaConnectionReset;
    case ENOBUFS:
    case ENOMEM:
      return kWsaNoBufferSpace;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case EPIPE:
    // EPIPE lands on kWsaShutdown here but on kErrorBrokenPipe in the file table, so a caller must
    // pick the table that matches the call that failed.
    case ESHUTDOWN:
      return kWsaShutdown;
    case ETOOMANYREFS:
      return 10059;
    case ETIMEDOUT:
      return kWsaTimedOut;
    case ECONNREFUSED:
      return kWsaConnectionRefused;
    case ELOOP:
      return 10062;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return kWsaHostUnreachable;
    case ENOTEMPTY:
      return 10066;
    default:
      return 10107;
  }
}

std::uint32_t WsaErrorFromLookup(int error) {
  switch (error) {
    case EAI_NONAME:
      return kWsaHostNotFound;
    case EAI_AGAIN:
      return kWsaTryAgain;
    case EAI_FAIL:
      return kWsaNoRecovery;
    case EAI_NODATA:
    // Both mean the name exists without a fitting address; this gives the same kWsaNoData that
    // LookUpHost returns when it keeps no address.
    case EAI_ADDRFAMILY:
      return kWsaNoData;
    case EAI_MEMORY:
      return kWsaNoBufferSpace;
    case EAI_SYSTEM:
      // With EAI_SYSTEM the cause is in errno, which must still hold getaddrinfo's value when this
      // runs.
      return WsaErrorFromErrno(errno);
    default:
      // Unknown lookup codes count as unrecoverable, like EAI_FAIL.
      return kWsaNoRecovery;
  }
}

}  // namespace morvane::platform
