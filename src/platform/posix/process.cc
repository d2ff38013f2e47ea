/*
 * Finds the running executable through the /proc/self/exe link; the other answers are fixed
 * values.
 */
#include "platform/process.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/posix/errno_map.h"

namespace morvane::platform {

Result<std::string> ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return ErrorCode(WindowsErrorFromErrno(errno));
    // readlink writes no terminator and truncates silently, so a result that fills the buffer is
    // retried with twice the room: 4096, then 8192, and so on.
    if (static_cast<size_t>(n) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(n));
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::string> ExecutableFolder() {
  Result<std::string> path = ExecutablePath();
  if (!path.ok()) return path;
  const size_t slash = path->rfind('/');
  // Keeps the trailing slash: "/opt/m/bin/svc" gives "/opt/m/bin/".
  return slash == std::string::npos ? std::string()
                                    : path->substr(0, slash + 1);
}

std::string RawCommandLine() { return std::string(); }

bool StdoutReachesUser() { return true; }

int FailedStartExitCode() { return 1; }

}  // namespace morvane::platform
