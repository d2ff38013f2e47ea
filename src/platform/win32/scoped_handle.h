// An owning kernel handle for the Win32 layer (files, events): closed with
// CloseHandle when it goes, so no path can leak one. Both null and
// INVALID_HANDLE_VALUE mean "none", as the API returns either. Not
// copyable; moving hands the handle on. Used by one thread at a time.
#ifndef MORVANE_PLATFORM_WIN32_SCOPED_HANDLE_H_
#define MORVANE_PLATFORM_WIN32_SCOPED_HANDLE_H_

#include <windows.h>

#include <utility>

namespace morvane::platform {

class ScopedHandle final {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { Close(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.Release();
    }
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool is_valid() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
  }
  HANDLE get() const { return handle_; }

  // Gives the handle up without closing it.
  HANDLE Release() { return std::exchange(handle_, nullptr); }

  // True when there was nothing to close or CloseHandle succeeded.
  bool Close() {
    if (!is_valid()) return true;
    return CloseHandle(std::exchange(handle_, nullptr)) != 0;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_WIN32_SCOPED_HANDLE_H_
