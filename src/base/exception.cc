#include "base/exception.h"

#include <new>
#include <string>

namespace morvane {

EOSError MakeOSError(std::uint32_t code, std::string_view system_text) {
  if (code == 0) return EOSError("A call to an OS function failed", 0);
  std::string message =
      "System Error.  Code: " + std::to_string(code) + ".\r\n";
  message.append(system_text);
  return EOSError(std::move(message), code);
}

std::string ErrorMessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace morvane
