// A service manager of our own for where there is no service control
// manager: the dispatcher runs the entry at once on a thread of its own and
// hands the codes of a ControlSource to the registered handler on the
// dispatcher thread; each status report goes to a sink. Console mode (both
// platforms) prints the reports; systemd mode (Linux) sends them to systemd.
// Made on the main thread before any other thread starts.
#ifndef MORVANE_SERVICE_STAND_IN_SERVICE_MANAGER_H_
#define MORVANE_SERVICE_STAND_IN_SERVICE_MANAGER_H_

#include <memory>

#include "base/error_code.h"
#include "platform/control_source.h"
#include "platform/service_manager.h"

namespace morvane {

std::unique_ptr<platform::ServiceManager> NewStandInServiceManager(
    std::unique_ptr<platform::ControlSource> controls,
    platform::StatusSink sink);

// The console stand-in's sink: "status: <STATE> checkpoint <n>" on stderr.
ErrorCode PrintStatus(const platform::ServiceStatus& status);

// The console stand-in: the start comes at once, each report is printed on
// stderr as "status: <STATE> checkpoint <n>", and control codes come from
// signals (Linux) or Ctrl+C and Ctrl+Break (Windows).
std::unique_ptr<platform::ServiceManager> NewConsoleServiceManager();

}  // namespace morvane

#endif  // MORVANE_SERVICE_STAND_IN_SERVICE_MANAGER_H_
