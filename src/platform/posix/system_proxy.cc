#include "platform/system_proxy.h"

#include "platform/system_error.h"

namespace morvane::platform {

// The environment's http_proxy belongs to a user's shell, not to a service
// started by systemd; taking it silently would make a post's way depend on
// how the process was started.
Result<SystemProxy> ReadSystemProxy() { return ErrorCode(kErrorNotSupported); }

}  // namespace morvane::platform
