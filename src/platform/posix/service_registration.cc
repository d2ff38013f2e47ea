#include "platform/service_registration.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/posix/errno_map.h"
#include "platform/posix/scoped_fd.h"
#include "platform/system_error.h"

extern char** environ;

namespace morvane::platform {
namespace {

constexpr char kDefaultUnitDir[] = "/etc/systemd/system";
constexpr char kWantsDir[] = "multi-user.target.wants";

ErrorCode FromErrno(int error) {
  return ErrorCode(WindowsErrorFromErrno(error));
}

std::string UnitDir() {
  const char* env = std::getenv("MORVANE_UNIT_DIR");
  std::string dir = (env != nullptr && *env != '\0') ? env : kDefaultUnitDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The enable link must name the unit by an absolute path, as systemctl
  // enable does; a relative folder would give a link that resolves against
  // the wants folder instead.
  if (dir[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (cwd != nullptr) {
      dir = std::string(cwd) + "/" + dir;
      std::free(cwd);
    }
  }
  return dir;
}

// The executable path as one ExecStart word: quoted, with the characters
// that systemd would otherwise interpret (escapes, specifiers, variables)
// made literal, so a path with blanks, "%" or "$" runs the right file.
std::string QuoteForExecStart(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '%':
        quoted += "%%";
        break;
      case '$':
        quoted += "$$";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string UnitText(const ServiceIdentity& identity) {
  return "[Unit]\n"
         "Description=" +
         identity.display_name +
         "\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" +
         QuoteForExecStart(identity.executable_path) +
         "\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

// Writes a new file; an existing one (even a dangling link) is error 1073.
// A partly written file is removed again, so a failure changes nothing.
ErrorCode WriteNewUnit(const std::string& name, const std::string& text) {
  ScopedFd fd(
      open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.is_valid()) {
    if (errno == EEXIST) return ErrorCode(kErrorServiceExists);
    return FromErrno(errno);
  }
  size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  const int close_error = fd.Close();
  if (error == 0) error = close_error;
  if (error != 0) {
    unlink(name.c_str());
    return FromErrno(error);
  }
  return kOk;
}

// Only a running systemd needs to be told; elsewhere (containers, package
// builds, tests) the unit is picked up when systemd next starts.
void ReloadSystemd() {
  struct stat info;
  if (stat("/run/systemd/system", &info) != 0 || !S_ISDIR(info.st_mode)) {
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keep stdout for the registration's own messages; errors stay visible.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  char arg0[] = "systemctl";
  char arg1[] = "daemon-reload";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid;
  // The registration stands whether or not the reload worked; systemctl
  // reports its own failure on stderr.
  if (posix_spawnp(&pid, "systemctl", &actions, nullptr, argv, environ) == 0) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

class UnitFolder final : public ServiceDatabase {
 public:
  explicit UnitFolder(std::string dir) : dir_(std::move(dir)) {}

  ErrorCode Install(const ServiceIdentity& identity) override {
    const std::string unit_name = identity.service_name + ".service";
    const std::string unit = dir_ + "/" + unit_name;
    if (ErrorCode written = WriteNewUnit(unit, UnitText(identity));
        !written.ok()) {
      return written;
    }

    const std::string wants = dir_ + "/" + kWantsDir;
    const std::string link = wants + "/" + unit_name;
    int error = 0;
    if (mkdir(wants.c_str(), 0755) != 0 && errno != EEXIST) error = errno;
    if (error == 0) {
      bool linked = symlink(unit.c_str(), link.c_str()) == 0;
      // A link left behind by an earlier, hand-removed unit is replaced, as
      // systemctl enable would.
      if (!linked && errno == EEXIST && unlink(link.c_str()) == 0) {
        linked = symlink(unit.c_str(), link.c_str()) == 0;
      }
      if (!linked) error = errno;
    }
    if (error != 0) {
      unlink(unit.c_str());
      return FromErrno(error);
    }
    ReloadSystemd();
    return kOk;
  }

  ErrorCode Remove(const std::string& service_name) override {
    const std::string unit_name = service_name + ".service";
    const std::string unit = dir_ + "/" + unit_name;
    struct stat info;
    if (lstat(unit.c_str(), &info) != 0) {
      if (errno == ENOENT) return ErrorCode(kErrorServiceDoesNotExist);
      return FromErrno(errno);
    }
    // The unit goes first: if that fails nothing has changed. Once it is
    // gone the service is unregistered, and a link that can't be removed
    // after it only dangles, which systemd ignores.
    if (unlink(unit.c_str()) != 0) return FromErrno(errno);
    const std::string link = dir_ + "/" + kWantsDir + "/" + unit_name;
    unlink(link.c_str());
    ReloadSystemd();
    return kOk;
  }

 private:
  std::string dir_;
};

}  // namespace

Result<std::unique_ptr<ServiceDatabase>> OpenServiceDatabase() {
  std::string dir = UnitDir();
  struct stat info;
  if (stat(dir.c_str(), &info) != 0) {
    // The folder itself is missing: a path, not a file, was not found.
    if (errno == ENOENT) return ErrorCode(kErrorPathNotFound);
    return FromErrno(errno);
  }
  if (!S_ISDIR(info.st_mode)) return FromErrno(ENOTDIR);
  // Judged with the effective ids, the ones the writes will be made with.
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return FromErrno(errno);
  }
  return std::unique_ptr<ServiceDatabase>(
      std::make_unique<UnitFolder>(std::move(dir)));
}

}  // namespace morvane::platform
