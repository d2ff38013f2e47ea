#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/errno_map.h"
#include "platform/posix/scoped_fd.h"

namespace morvane::platform {

Result<File> CreateLogFile(const std::string& name) {
  const int fd =
      open(name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return ErrorCode(WindowsErrorFromErrno(errno));
  return File(fd);
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<File> OpenLogFileShared(const std::string& name) {
  // O_APPEND puts every line after the file's last byte, even when another
  // process appended meanwhile.
  ScopedFd fd(open(name.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
  if (!fd.is_valid()) return ErrorCode(WindowsErrorFromErrno(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return ErrorCode(WindowsErrorFromErrno(errno));
  if (S_ISDIR(st.st_mode)) return ErrorCode(WindowsErrorFromErrno(EISDIR));
  return File(fd.Release());
}

}  // namespace morvane::platform
