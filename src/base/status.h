// The result type above the platform layer. Where the platform returns a
// bare ErrorCode, the layers above it return a Status: ok, or a failure with
// the very text that the activity log or the event log shows (and the
// Windows code it came from, where there is one). Nothing above the
// platform throws for a failure it expects; only running out of memory
// raises, and the service framework shows what reaches it. Plain values:
// any thread.
#ifndef MORVANE_BASE_STATUS_H_
#define MORVANE_BASE_STATUS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace morvane {

class [[nodiscard]] Status {
 public:
  Status() = default;  // ok

  static Status Failure(std::string message, std::uint32_t code = 0) {
    Status status;
    status.failed_ = true;
    status.message_ = std::move(message);
    status.code_ = code;
    return status;
  }

  bool ok() const { return !failed_; }
  // Empty when ok.
  const std::string& message() const { return message_; }
  // The Windows error or Windows Sockets number behind the failure; 0 when
  // it has none.
  std::uint32_t code() const { return code_; }

 private:
  bool failed_ = false;
  std::string message_;
  std::uint32_t code_ = 0;
};

// A value, or the Status that kept it from being made.
template <typename T>
class [[nodiscard]] StatusOr {
 public:
  StatusOr(T value) : value_(std::move(value)) {}  // NOLINT: implicit
  StatusOr(Status status) : status_(std::move(status)) {}  // NOLINT: implicit

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }

  // Only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace morvane

#endif  // MORVANE_BASE_STATUS_H_
