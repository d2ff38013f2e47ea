#include "service/application.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_log.h"
#include "platform/main_loop.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "service/check.h"
#include "service/command_line.h"
#include "service/morvane.h"
#include "service/registration.h"
#include "service/service.h"
#include "service/stand_in_service_manager.h"
#include "service/usage.h"

namespace morvane {
namespace {

// The executable event source is named after the executable's file name
// with its extension ("morvane", "morvane.exe").
std::string ExecutableFileName() {
  Result<std::string> path = platform::ExecutablePath();
  Result<std::string> folder = platform::ExecutableFolder();
  if (!path.ok() || !folder.ok()) return std::string();
  return path->substr(folder->size());
}

// Console mode shows every event-log entry on stderr; so does any mode when
// MORVANE_EVENTS_TO_STDERR is set, so that a run outside a service manager
// can be watched where no syslog daemon listens.
bool EchoEvents(const CommandLine& command_line) {
  const char* setting = std::getenv("MORVANE_EVENTS_TO_STDERR");
  return command_line.console || (setting != nullptr && *setting != '\0');
}

// Console mode runs under our own stand-in; so does a run under systemd,
// which takes reports but runs no dispatcher. Otherwise the system's own
// manager runs the dispatcher (or, on Linux, fails it with 1063). Made
// before any other thread starts, as the signals are blocked here.
std::unique_ptr<platform::ServiceManager> NewManagerFor(
    const CommandLine& command_line) {
  if (command_line.console) return NewConsoleServiceManager();
  if (platform::StatusSink sink = platform::NotifyingStatusSink()) {
    return NewStandInServiceManager(std::make_unique<platform::ControlSource>(),
                                    std::move(sink));
  }
  return platform::NewServiceManager();
}

}  // namespace

void PrepareServiceMode(ServiceApplication& application, MorvaneService& service) {
  service.SetTickErrorHandler([&application](const std::string& message) {
    application.HandleException(message);
  });
  application.SetDispatcherEndHandler(
      [&service] { service.cycle().RequestStop(); });
}

int RunApplication(int argc, char** argv) {
  // Windows hands over one text, split here by the program's own rules
  // (blanks; double quotes group and are removed) rather than the C run
  // time's, whose backslash rules differ.
  std::vector<std::string> arguments;
  const std::string raw = platform::RawCommandLine();
  if (!raw.empty()) {
    arguments = SplitArguments(raw);
    if (!arguments.empty()) arguments.erase(arguments.begin());  // the program
  } else {
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  }
  const CommandLine command_line = ParseCommandLine(arguments);
  if (command_line.help || command_line.version) {
    return RunHelp(command_line, ExecutableFileName(),
                   platform::SystemMessageBoxes(),
                   platform::StdoutReachesUser());
  }
  if (command_line.check) {
    return RunCheck(kConfigurationKey, platform::SystemMessageBoxes(),
                    platform::StdoutReachesUser());
  }

  std::unique_ptr<platform::EventLog> system_events =
      platform::NewSystemEventLog();
  platform::EchoingEventLog echoing_events(*system_events);
  platform::EventLog& events =
      EchoEvents(command_line) ? echoing_events : *system_events;
  std::unique_ptr<platform::MainLoop> loop =
      std::make_unique<platform::MainLoop>();
  ServiceApplication application(*loop, events, ExecutableFileName());
  MorvaneService service(*loop);
  application.CreateService(service);
  the_service = &service;

  int exit_code = 0;
  if (command_line.install || command_line.uninstall) {
    // The timer was never enabled, so no tick runs however long a message
    // box stays open.
    exit_code = RunRegistration(command_line);
  } else {
    PrepareServiceMode(application, service);
    std::unique_ptr<platform::ServiceManager> manager =
        NewManagerFor(command_line);
    // A dispatcher error went to the event log. The process ends with 0, as
    // it always has after service mode, unless the start failed: under
    // systemd the exit code is what marks the unit failed.
    static_cast<void>(application.Run(*manager));
    if (service.StartFailed()) exit_code = platform::FailedStartExitCode();
  }
  the_service = nullptr;
  return exit_code;
}

}  // namespace morvane
