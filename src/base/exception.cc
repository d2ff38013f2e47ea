#include "base/exception.h"

#include <string>

#include "platform/system_error.h"

namespace morvane {

EOSError MakeOSError(std::uint32_t code) {
  if (code == 0) return EOSError("A call to an OS function failed", 0);
  return EOSError("System Error.  Code: " + std::to_string(code) + ".\r\n" +
                      platform::SystemErrorText(code),
                  code);
}

}  // namespace morvane
