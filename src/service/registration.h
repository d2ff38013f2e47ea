// The executable as its own installer: registers or unregisters the service
// and shows the outcome in a message box. Never reads the configuration and
// never arms the timer, so no upload can run meanwhile. Main thread only.
#ifndef MORVANE_SERVICE_REGISTRATION_H_
#define MORVANE_SERVICE_REGISTRATION_H_

#include <functional>
#include <memory>
#include <string>

#include "base/error_code.h"
#include "base/exception.h"
#include "platform/message_box.h"
#include "platform/service_registration.h"
#include "service/command_line.h"

namespace morvane {

// The service's identity as the service manager shows it.
inline constexpr char kServiceName[] = "Morvane";
// UTF-8: the source is UTF-8 and so is the compilers' execution character
// set; each platform converts it where it needs another code page.
inline constexpr char kDisplayName[] = "QUELT: Транспортная служба";

// Registers (install) or unregisters (uninstall) the service with the
// system's service manager and boxes; `command_line` must ask for one of
// them. Returns the process's exit code: 0 after a registration box, also
// after a failure; 1 when the service manager can't be opened, which shows
// the run time's "Application Error" box instead.
int RunRegistration(const CommandLine& command_line);

// The same over given seams.
using OpenServiceDatabaseFunction =
    std::function<Result<std::unique_ptr<platform::ServiceDatabase>>()>;
int RunRegistration(const CommandLine& command_line,
                    platform::MessageBoxes& boxes,
                    const OpenServiceDatabaseFunction& open_database,
                    const std::string& executable_path);

// The run time's text for the system error with `message` that escaped the
// run: "Exception EOSError in module <file name> at <address>." CR LF, the
// message with a final period, CR LF.
std::string ApplicationErrorText(const std::string& message,
                                 const std::string& module_file_name,
                                 const void* address);

}  // namespace morvane

#endif  // MORVANE_SERVICE_REGISTRATION_H_
