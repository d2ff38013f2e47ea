// The file operations of the activity log: create or open, write one line
// with one call, close. Failures are not reported beyond an invalid handle;
// the log never reports its own failures.
#ifndef MORVANE_PLATFORM_LOG_FILE_H_
#define MORVANE_PLATFORM_LOG_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::platform {

using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFileHandle = -1;

// Creates the log file for reading and writing, unshared on Windows. An
// existing file of the name is kept and appended to, so two starts within
// one second never truncate each other's log.
FileHandle CreateLogFile(const std::string& name);

// True if a file (not a folder) of this name exists.
bool FileExists(const std::string& name);

// Opens an existing file for reading and writing, shared for reading and
// writing, positioned at its end.
FileHandle OpenLogFileShared(const std::string& name);

// Writes all bytes with one write call; the outcome is not looked at.
void WriteLogFile(FileHandle handle, std::string_view bytes);

void CloseLogFile(FileHandle handle);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_LOG_FILE_H_
