#include "base/exception.h"

#include <new>
#include <string>

#include "platform/system_error.h"

namespace morvane {

EOSError MakeOSError(std::uint32_t code) {
  if (code == 0) return EOSError("A call to an OS function failed", 0);
  return EOSError("System Error.  Code: " + std::to_string(code) + ".\r\n" +
                      platform::SystemErrorText(code),
                  code);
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
