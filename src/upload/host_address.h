// Where a host is: the names that need no lookup are alike on every
// platform (the empty name and "localhost" in any case are 127.0.0.1, four
// dotted decimal numbers from 0 to 255 are that address, an IPv6 literal is
// that address); any other goes to the system's lookup, which gives its
// IPv4 addresses first, then its IPv6 ones. Any thread.
#ifndef MORVANE_UPLOAD_HOST_ADDRESS_H_
#define MORVANE_UPLOAD_HOST_ADDRESS_H_

#include <string>
#include <vector>

#include "base/error_code.h"
#include "base/ip_address.h"

namespace morvane {

// The addresses to try in turn (at least one), or the lookup's Windows
// Sockets number. `host` is written without brackets.
Result<std::vector<IpAddress>> ResolveHost(const std::string& host);

}  // namespace morvane

#endif  // MORVANE_UPLOAD_HOST_ADDRESS_H_
