/*
 * Unprotecting a secret on Linux always fails with a not-supported error, whatever bytes are
 * given.
 */
#include "platform/secret.h"

#include "platform/system_error.h"

namespace morvane::platform {

Result<std::string> UnprotectSecret(std::string_view /*protected_bytes*/) {
  return ErrorCode(kErrorNotSupported);
}

}  // namespace morvane::platform
