#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane::platform {

FileHandle CreateLogFile(const std::string& name) {
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd < 0 ? kInvalidFileHandle : fd;
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

FileHandle OpenLogFileShared(const std::string& name) {
  // O_APPEND puts every line after the file's last byte, even when another
  // process appended meanwhile.
  int fd = open(name.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) return kInvalidFileHandle;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return kInvalidFileHandle;
  }
  return fd;
}

void WriteLogFile(FileHandle handle, std::string_view bytes) {
  if (handle == kInvalidFileHandle) return;
  ssize_t ignored = write(static_cast<int>(handle), bytes.data(), bytes.size());
  (void)ignored;
}

void CloseLogFile(FileHandle handle) {
  if (handle != kInvalidFileHandle) close(static_cast<int>(handle));
}

}  // namespace morvane::platform
