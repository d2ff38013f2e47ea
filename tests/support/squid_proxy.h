// The squid proxy of tests/support/squid_proxy.py (ctest starts it with
// the TLS servers, outside Wine for the Windows programs too): its ports
// and the credentials its "auth" port takes. Any test thread.
#ifndef MORVANE_TESTS_SUPPORT_SQUID_PROXY_H_
#define MORVANE_TESTS_SUPPORT_SQUID_PROXY_H_

#include <cstdint>
#include <string>

namespace morvane::testing {

// The port of "open" (127.0.0.1, no credentials), "auth" (127.0.0.1,
// Basic) or "open6" ([::1]); 0 when squid is not running.
std::uint16_t SquidPort(const std::string& name);

// What the "auth" port takes.
std::string SquidUser();
std::string SquidPassword();

// The host whose tunnels squid refuses (403).
inline constexpr char kSquidRefusedHost[] = "refused.invalid";

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_SQUID_PROXY_H_
