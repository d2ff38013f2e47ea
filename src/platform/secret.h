// Secrets kept in the configuration store in protected form: on Windows a
// REG_BINARY value made by CryptProtectData for the local machine (the
// service runs as LocalSystem, not as the administrator who stored it), so
// that a user who may read the key still can't read the secret. Linux has
// no such store; the registry file's own rights guard it there. Any
// thread.
#ifndef MORVANE_PLATFORM_SECRET_H_
#define MORVANE_PLATFORM_SECRET_H_

#include <string>
#include <string_view>

#include "base/error_code.h"

namespace morvane::platform {

// The secret that `protected_bytes` holds, or the Windows error number of
// why it can't be had (kErrorNotSupported on Linux).
Result<std::string> UnprotectSecret(std::string_view protected_bytes);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_SECRET_H_
