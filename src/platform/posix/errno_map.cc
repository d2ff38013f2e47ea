#include "platform/posix/errno_map.h"

#include <cerrno>

namespace morvane::platform {

std::uint32_t WindowsErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case EROFS:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
      return 32;
    case EINVAL:
      return 87;
    case EPIPE:
      return 109;
    case ENOSPC:
    case EDQUOT:
      return 112;
    case EEXIST:
      return 80;
    case ENOTEMPTY:
      return 145;
    case ENAMETOOLONG:
      return 206;
    default:
      return 1117;
  }
}

}  // namespace morvane::platform
