// The machine's own proxy setting, for "ProxyServer" = "system": on Windows
// the WinHTTP proxy (netsh winhttp set proxy), read with
// WinHttpGetDefaultProxyConfiguration from winhttp.dll, which is loaded
// from the system folder only when this is called. Linux has no such
// setting (http_proxy is a user's, not the service's): the call fails.
// Any thread.
#ifndef MORVANE_PLATFORM_SYSTEM_PROXY_H_
#define MORVANE_PLATFORM_SYSTEM_PROXY_H_

#include <string>

#include "base/error_code.h"

namespace morvane::platform {

struct SystemProxy {
  bool set = false;    // false: the machine goes direct
  std::string proxy;   // WinHTTP's proxy list, as it gives it
  std::string bypass;  // WinHTTP's bypass list, as it gives it
};

// The setting, or the Windows error number of why it can't be read
// (kErrorNotSupported on Linux).
Result<SystemProxy> ReadSystemProxy();

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_SYSTEM_PROXY_H_
