// The file operations of the activity log: create or open the log file; the
// File that comes back writes each line with one call and closes itself.
// Any thread may call them. The log never reports its own failures, so its
// callers drop the error codes these give.
#ifndef MORVANE_PLATFORM_LOG_FILE_H_
#define MORVANE_PLATFORM_LOG_FILE_H_

#include <string>

#include "base/error_code.h"
#include "platform/file.h"

namespace morvane::platform {

// Creates the log file for reading and writing, unshared on Windows. An
// existing file of the name is kept and appended to, so two starts within
// one second never truncate each other's log.
Result<File> CreateLogFile(const std::string& name);

// True if a file (not a folder) of this name exists.
bool FileExists(const std::string& name);

// Opens an existing file for reading and writing, shared for reading and
// writing, positioned at its end. On Linux both opens take only a regular
// file and never follow a symbolic link of the name.
Result<File> OpenLogFileShared(const std::string& name);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_LOG_FILE_H_
