// The program's error hierarchy. Every failure that the upload cycle logs or
// the service framework reports is an Exception whose message is shown as is,
// so the message texts here are part of the service's visible behaviour.
// Plain values: any thread may make, throw and read them.
#ifndef MORVANE_BASE_EXCEPTION_H_
#define MORVANE_BASE_EXCEPTION_H_

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace morvane {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  // The class name as the run time's error box shows it.
  virtual const char* ClassName() const { return "Exception"; }

 private:
  std::string message_;
};

#define MORVANE_EXCEPTION_CLASS(Name, Base)                  \
  class Name final : public Base {                           \
   public:                                                   \
    using Base::Base;                                        \
    const char* ClassName() const override { return #Name; } \
  }

// An error that carries an operating-system (Windows) error code.
class ECodedError : public Exception {
 public:
  ECodedError(std::string message, std::uint32_t code)
      : Exception(std::move(message)), code_(code) {}
  std::uint32_t Code() const { return code_; }

 private:
  std::uint32_t code_;
};

MORVANE_EXCEPTION_CLASS(ERegistryException, Exception);
MORVANE_EXCEPTION_CLASS(EConvertError, Exception);
MORVANE_EXCEPTION_CLASS(EOutOfMemory, Exception);
MORVANE_EXCEPTION_CLASS(EInOutError, ECodedError);
MORVANE_EXCEPTION_CLASS(EOSError, ECodedError);

// "System Error.  Code: %d." CR LF and `system_text` (the system's message
// for the code), or, for a failed call that left no code, "A call to an OS
// function failed". The caller looks the text up, so that this bottom
// layer needs nothing from the platform.
EOSError MakeOSError(std::uint32_t code, std::string_view system_text);

// The message that the log or the event log shows for a caught error: an
// Exception's own message, "Out of memory" for a failed allocation, what()
// of any other std::exception and "Unknown error" for anything else.
std::string ErrorMessageOf(std::exception_ptr error);

}  // namespace morvane

#endif  // MORVANE_BASE_EXCEPTION_H_
