// The host names that need no lookup, alike on every platform: the empty
// name and "localhost" in any case stand for 127.0.0.1, and four dotted
// decimal numbers from 0 to 255 are that address.
#ifndef MORVANE_PLATFORM_HOST_ADDRESS_H_
#define MORVANE_PLATFORM_HOST_ADDRESS_H_

#include <cstdint>
#include <string>

namespace morvane::platform {

// True with the address in host byte order, or false when the name must be
// looked up.
bool LiteralIpv4(const std::string& host, std::uint32_t* host_order);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_HOST_ADDRESS_H_
