// Where the event viewer finds the texts of a source's entries: the source's
// key under the Application log, naming the file whose message table holds
// them. The service registration adds the service's sources with the
// service and removes them with it (Linux's system log needs nothing of the
// kind). Main thread.
#ifndef MORVANE_PLATFORM_WIN32_EVENT_SOURCE_H_
#define MORVANE_PLATFORM_WIN32_EVENT_SOURCE_H_

#include <string>

#include "base/error_code.h"

namespace morvane::platform {

// Creates or overwrites the key of `source`, which is
//   HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog\Application\<source>
// EventMessageFile names `message_file` (an executable carrying the message
// table), and TypesSupported admits error, warning and information entries.
// On failure returns the system's code; what was written stays.
ErrorCode AddEventSource(const std::string& source,
                         const std::string& message_file);

// Deletes the key of `source` with everything in it. A source that isn't
// registered is no error.
ErrorCode RemoveEventSource(const std::string& source);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_WIN32_EVENT_SOURCE_H_
