// Where the URL's host is: the names that need no lookup are alike on every
// platform (the empty name and "localhost" in any case are 127.0.0.1, four
// dotted decimal numbers from 0 to 255 are that address); any other goes to
// the system's lookup. Any thread.
#ifndef MORVANE_UPLOAD_HOST_ADDRESS_H_
#define MORVANE_UPLOAD_HOST_ADDRESS_H_

#include <string>

#include "base/error_code.h"
#include "platform/socket.h"

namespace morvane {

// The address, or the lookup's Windows Sockets number.
Result<platform::Ipv4Address> ResolveHost(const std::string& host);

}  // namespace morvane

#endif  // MORVANE_UPLOAD_HOST_ADDRESS_H_
