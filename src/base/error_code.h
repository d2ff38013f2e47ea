// The one result type of the platform layer. Every platform call that can
// fail returns an ErrorCode (or a Result<T> when it also yields a value) and
// never throws; the callers above it decide whether a failure becomes an
// exception, a log line or an I/O result. The code is always a Windows
// error number (system error or Windows Sockets number) on every platform,
// so the log and the event log read alike wherever the service runs.
#ifndef MORVANE_BASE_ERROR_CODE_H_
#define MORVANE_BASE_ERROR_CODE_H_

#include <cstdint>
#include <optional>
#include <utility>

namespace morvane {

class [[nodiscard]] ErrorCode {
 public:
  constexpr ErrorCode() = default;
  constexpr explicit ErrorCode(std::uint32_t code) : code_(code) {}

  // A call that failed without leaving a code (GetLastError() said 0): a
  // failure all the same, whose code() is 0.
  static constexpr ErrorCode FailedWithoutCode() {
    ErrorCode error;
    error.uncoded_failure_ = true;
    return error;
  }

  constexpr bool ok() const { return code_ == 0 && !uncoded_failure_; }
  constexpr std::uint32_t code() const { return code_; }

  friend constexpr bool operator==(ErrorCode, ErrorCode) = default;

 private:
  std::uint32_t code_ = 0;
  bool uncoded_failure_ = false;
};

inline constexpr ErrorCode kOk{};

// A value or the ErrorCode that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(ErrorCode error) : error_(error) {}     // NOLINT: implicit by design

  bool ok() const { return error_.ok(); }
  ErrorCode error() const { return error_; }

  // Only when ok().
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }

 private:
  std::optional<T> value_;
  ErrorCode error_;
};

}  // namespace morvane

#endif  // MORVANE_BASE_ERROR_CODE_H_
