/*
 * Wraps a POSIX descriptor, held in native_, for reading, sizing, rewinding, appending and
 * closing. Each method first checks is_open() and reports kErrorInvalidHandle otherwise. System
 * failures go through WindowsErrorFromErrno, so callers see the same numbers as on Windows.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/errno_map.h"
#include "platform/posix/scoped_fd.h"
#include "platform/posix/stat_snapshot.h"
#include "platform/system_error.h"

namespace morvane::platform {
namespace {

ErrorCode LastErrno() { return ErrorCode(WindowsErrorFromErrno(errno)); }

}  // namespace

Result<File> OpenFileToRead(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastErrno();
  return File(fd);
}

Result<std::uint32_t> File::Read(char* buffer, std::uint32_t size) {
  if (!is_open()) return ErrorCode(kErrorInvalidHandle);
  for (;;) {
    // Retries only when a signal interrupted the read; a result of 0 means end of file and is
    // returned as is.
    const ssize_t n = read(static_cast<int>(native_), buffer, size);
    if (n >= 0) return static_cast<std::uint32_t>(n);
    if (errno != EINTR) return LastErrno();
  }
}

Result<std::uint64_t> File::Size() const {
  if (!is_open()) return ErrorCode(kErrorInvalidHandle);
  struct stat st {};
  if (fstat(static_cast<int>(native_), &st) != 0) return LastErrno();
  return static_cast<std::uint64_t>(st.st_size);
}

Result<FileSnapshot> File::Snapshot() const {
  if (!is_open()) return ErrorCode(kErrorInvalidHandle);
  struct stat st {};
  if (fstat(static_cast<int>(native_), &st) != 0) return LastErrno();
  return SnapshotOf(st);
}

ErrorCode File::Rewind() {
  if (!is_open()) return ErrorCode(kErrorInvalidHandle);
  // lseek returns the new offset, so anything but 0, including -1 on failure, is an error.
  if (lseek(static_cast<int>(native_), 0, SEEK_SET) != 0) return LastErrno();
  return kOk;
}

ErrorCode File::Write(std::string_view bytes) {
  if (!is_open()) return ErrorCode(kErrorInvalidHandle);
  const int fd = static_cast<int>(native_);
  const ssize_t written = write(fd, bytes.data(), bytes.size());
  if (written == static_cast<ssize_t>(bytes.size())) return kOk;
  // A short write leaves no error of its own: the disk is full.
  const int error = written < 0 ? errno : ENOSPC;
  if (written > 0) {
    // The part that went in would glue the next line to it.
    struct stat st {};
    // Cutting written bytes off the current size removes the partial line when the write went to
    // the file's end; e.g. 40 of 100 bytes into a file then 1040 long leaves it at 1000. The
    // truncation's own result is ignored.
    if (fstat(fd, &st) == 0 && st.st_size >= written) {
      static_cast<void>(ftruncate(fd, st.st_size - written));
    }
  }
  return ErrorCode(WindowsErrorFromErrno(error));
}

ErrorCode File::Close() {
  // native_ is cleared before closing, so the File counts as closed whatever Close reports.
  ScopedFd fd(static_cast<int>(std::exchange(native_, kNone)));
  const int error = fd.Close();
  return ErrorCode(WindowsErrorFromErrno(error));
}

}  // namespace morvane::platform
