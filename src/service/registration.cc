#include "service/registration.h"

#include <cstdint>
#include <cstdio>

#include "base/exception.h"
#include "platform/process.h"
#include "platform/system_error.h"

namespace morvane {
namespace {

std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A code address inside the registration, where the uncaught error ends the
// run; the box shows it as the run time would.
[[gnu::noinline]] const void* CallerAddress() {
  return __builtin_return_address(0);
}

// The system's error for a code the platform returned, as the run time
// would have shown it for the failed call.
std::string OSErrorText(ErrorCode error) {
  return OSErrorMessage(error.code(), platform::SystemErrorText(error.code()));
}

std::string FailureText(const char* verb, const std::string& message) {
  return "Service \"" + platform::BoxTextFromUtf8(kDisplayName) +
         "\" failed to " + verb + " with error: \"" + message + "\"";
}

}  // namespace

std::string ApplicationErrorText(const std::string& message,
                                 const std::string& module_file_name,
                                 const void* address) {
  // Upper-case hex over the full pointer width, as the run time prints %p.
  char hex[2 * sizeof(void*) + 1];
  std::snprintf(hex, sizeof hex, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(
                    reinterpret_cast<std::uintptr_t>(address)));
  std::string text = "Exception EOSError in module " + module_file_name +
                     " at " + hex + ".\r\n" + message;
  if (text.back() != '.') text += '.';
  text += "\r\n";
  return text;
}

int RunRegistration(const CommandLine& command_line) {
  // The system always knows the running program's path; were it ever
  // missing, the service manager would refuse the empty command itself.
  Result<std::string> executable = platform::ExecutablePath();
  return RunRegistration(command_line, platform::SystemMessageBoxes(),
                         &platform::OpenServiceDatabase,
                         executable.ok() ? executable.value() : std::string());
}

int RunRegistration(const CommandLine& command_line,
                    platform::MessageBoxes& boxes,
                    const OpenServiceDatabaseFunction& open_database,
                    const std::string& executable_path) {
  Result<std::unique_ptr<platform::ServiceDatabase>> database = open_database();
  if (!database.ok()) {
    // Nothing catches this failure in the program: it ends the run the way
    // an uncaught error does, without a registration box.
    boxes.Show(
        "Application Error",
        ApplicationErrorText(OSErrorText(database.error()),
                             FileNameOf(executable_path), CallerAddress()),
        platform::MessageBoxKind::kApplicationError);
    return 1;
  }

  // The database stays open while a box is shown and is closed when
  // `database` goes, on every path.
  if (!command_line.install && !command_line.uninstall) return 0;
  platform::ServiceDatabase& services = *database.value();
  const char* verb = command_line.install ? "install" : "uninstall";
  const ErrorCode outcome =
      command_line.install
          ? services.Install({.service_name = kServiceName,
                              .display_name = kDisplayName,
                              .executable_path = executable_path})
          : services.Remove(kServiceName);
  if (!outcome.ok()) {
    boxes.Show("Error", FailureText(verb, OSErrorText(outcome)),
               platform::MessageBoxKind::kError);
    return 0;
  }
  if (!command_line.silent) {
    boxes.Show("Information",
               command_line.install ? "Service installed successfully"
                                    : "Service uninstalled successfully",
               platform::MessageBoxKind::kInformation);
  }
  return 0;
}

}  // namespace morvane
