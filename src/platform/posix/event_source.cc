#include "platform/event_source.h"

namespace morvane::platform {

// syslog takes any ident without registration: nothing to add or remove.
ErrorCode AddEventSource(const std::string& /*source*/,
                         const std::string& /*message_file*/) {
  return kOk;
}

ErrorCode RemoveEventSource(const std::string& /*source*/) { return kOk; }

}  // namespace morvane::platform
