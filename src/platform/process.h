// Facts about the running process. Any thread may ask; a fact the system
// can't give comes back as its Windows error number.
#ifndef MORVANE_PLATFORM_PROCESS_H_
#define MORVANE_PLATFORM_PROCESS_H_

#include <string>

#include "base/error_code.h"

namespace morvane::platform {

// The full path of the running executable, as the system reports it
// (GetModuleFileNameA; /proc/self/exe on Linux).
Result<std::string> ExecutablePath();

// The executable's folder with its final separator: the path up to and
// including its last backslash or colon on Windows (never a DBCS trail
// byte), its last "/" on Linux.
Result<std::string> ExecutableFolder();

// The process's whole command line as one text where the system keeps it so
// (GetCommandLineA on Windows), for the program's own splitting rules;
// empty on Linux, where the arguments arrive split.
std::string RawCommandLine();

// True when text written to stdout reaches the user. Always on Linux. On
// Windows when stdout is a file, a pipe, or a console that another process
// (the shell that started this one) shares; false for a process without
// stdout (a service) or with a console of its own, which closes as the
// process ends (started from Explorer), where a message box is shown
// instead.
bool StdoutReachesUser();

// The exit code of a run whose start failed. Linux: 1, so that systemd
// marks the unit failed (and Restart= and alerting act) and scripts see it.
// Windows: 0, since the service manager learns the outcome from the status
// reports and the event log, never from the process's exit code.
int FailedStartExitCode();

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_PROCESS_H_
