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

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_PROCESS_H_
