#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/errno_map.h"
#include "platform/posix/scoped_fd.h"

namespace morvane::platform {

namespace {

// The service runs as root and the log folder may be writable by others: a
// link planted under the log's name must never make it append to another
// file, and a FIFO must never hold up the start. O_NONBLOCK only matters for
// such a FIFO; a regular file ignores it.
Result<ScopedFd> OpenRegularLog(const std::string& name, int create_flags) {
  ScopedFd fd(open(name.c_str(),
                   O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                       create_flags,
                   0644));
  if (!fd.is_valid()) return ErrorCode(WindowsErrorFromErrno(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return ErrorCode(WindowsErrorFromErrno(errno));
  if (S_ISDIR(st.st_mode)) return ErrorCode(WindowsErrorFromErrno(EISDIR));
  if (!S_ISREG(st.st_mode)) return ErrorCode(WindowsErrorFromErrno(EACCES));
  return fd;
}

}  // namespace

Result<File> CreateLogFile(const std::string& name) {
  Result<ScopedFd> fd = OpenRegularLog(name, O_CREAT);
  if (!fd.ok()) return fd.error();
  return File(fd.value().Release());
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<File> OpenLogFileShared(const std::string& name) {
  // O_APPEND puts every line after the file's last byte, even when another
  // process appended meanwhile.
  Result<ScopedFd> fd = OpenRegularLog(name, 0);
  if (!fd.ok()) return fd.error();
  return File(fd.value().Release());
}

}  // namespace morvane::platform
