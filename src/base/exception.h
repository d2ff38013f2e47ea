// The program's error hierarchy. Every failure that the upload cycle logs or
// the service framework reports is an Exception whose message is shown as is,
// so the message texts here are part of the service's visible behaviour.
#ifndef MORVANE_BASE_EXCEPTION_H_
#define MORVANE_BASE_EXCEPTION_H_

#include <cstdint>
#include <exception>
#include <string>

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
  class Name : public Base {                                 \
   public:                                                   \
    using Base::Base;                                        \
    const char* ClassName() const override { return #Name; } \
  }

MORVANE_EXCEPTION_CLASS(ERegistryException, Exception);
MORVANE_EXCEPTION_CLASS(EConvertError, Exception);
MORVANE_EXCEPTION_CLASS(EOutOfMemory, Exception);

// An error that carries an operating-system (Windows) error code.
class ECodedError : public Exception {
 public:
  ECodedError(std::string message, std::uint32_t code)
      : Exception(std::move(message)), code_(code) {}
  std::uint32_t Code() const { return code_; }

 private:
  std::uint32_t code_;
};

class EInOutError : public ECodedError {
 public:
  using ECodedError::ECodedError;
  const char* ClassName() const override { return "EInOutError"; }
};

class EOSError : public ECodedError {
 public:
  using ECodedError::ECodedError;
  const char* ClassName() const override { return "EOSError"; }
};

// "System Error.  Code: %d." CR LF and the system text, or, for a failed call
// that left no code, "A call to an OS function failed".
EOSError MakeOSError(std::uint32_t code);

// The message that the log or the event log shows for a caught error: an
// Exception's own message, "Out of memory" for a failed allocation, what()
// of any other std::exception and "Unknown error" for anything else.
std::string ErrorMessageOf(std::exception_ptr error);

}  // namespace morvane

#endif  // MORVANE_BASE_EXCEPTION_H_
