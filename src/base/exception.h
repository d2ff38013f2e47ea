// What the service shows of a failure that is not a value: running out of
// memory, an error that reaches the service framework's boundary, and the
// system's own "System Error" text that the registration shows for a code.
// Failures the program expects travel as values (status.h, error_code.h);
// only these are shown from an exception. Any thread.
#ifndef MORVANE_BASE_EXCEPTION_H_
#define MORVANE_BASE_EXCEPTION_H_

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace morvane {

// What a failed allocation shows, in a log line or an event.
inline constexpr char kOutOfMemoryMessage[] = "Out of memory";

// "System Error.  Code: %d." CR LF and `system_text` (the system's message
// for the code), or, for a failed call that left no code, "A call to an OS
// function failed". The caller looks the text up, so that this bottom
// layer needs nothing from the platform.
std::string OSErrorMessage(std::uint32_t code, std::string_view system_text);

// The message that the event log shows for an error that escaped to the
// service framework: "Out of memory" for a failed allocation, what() of any
// other std::exception and "Unknown error" for anything else.
std::string ErrorMessageOf(std::exception_ptr error);

}  // namespace morvane

#endif  // MORVANE_BASE_EXCEPTION_H_
