// An owning file descriptor for the Linux layer: closed when it goes, so no
// path (an early return, a failure half-way) can leak one. Not copyable;
// moving hands the descriptor on. Used by one thread at a time.
#ifndef MORVANE_PLATFORM_POSIX_SCOPED_FD_H_
#define MORVANE_PLATFORM_POSIX_SCOPED_FD_H_

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace morvane::platform {

class ScopedFd final {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { Close(); }
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.Release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.Release();
    }
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  bool is_valid() const { return fd_ >= 0; }
  int get() const { return fd_; }

  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }

  // Closes the descriptor; 0 or the errno of close. Linux releases the
  // descriptor even when close reports EINTR, so that is no failure, and a
  // retry could close a descriptor another thread has just been given.
  int Close() {
    if (fd_ < 0) return 0;
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_POSIX_SCOPED_FD_H_
