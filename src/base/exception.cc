/*
 * Builds failure texts: the system-error line for a code, and the message of a captured exception.
 */
#include "base/exception.h"

#include <new>
#include <string>

namespace morvane {

std::string OSErrorMessage(std::uint32_t code, std::string_view system_text) {
  if (code == 0) return "A call to an OS function failed";
  std::string message =
      "System Error.  Code: " + std::to_string(code) + ".\r\n";
  message.append(system_text);
  return message;
}

std::string ErrorMessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return kOutOfMemoryMessage;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace morvane
