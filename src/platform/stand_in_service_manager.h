// A service manager of our own for where there is no service control
// manager: the dispatcher runs the entry at once on a thread of its own and
// hands the codes of a ControlSource to the registered handler on the
// dispatcher thread; each status report goes to a sink. Console mode (both
// platforms) prints the reports; systemd mode (Linux) sends them to systemd.
#ifndef MORVANE_PLATFORM_STAND_IN_SERVICE_MANAGER_H_
#define MORVANE_PLATFORM_STAND_IN_SERVICE_MANAGER_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/control_source.h"
#include "platform/service_manager.h"

namespace morvane::platform {

// Takes one report; returns 0 or a Windows error code. Called on the
// thread that reports (entry or service thread).
using StatusSink = std::function<std::uint32_t(const ServiceStatus&)>;

std::unique_ptr<ServiceManager> NewStandInServiceManager(
    std::unique_ptr<ControlSource> controls, StatusSink sink);

// The console stand-in's sink: "status: <STATE> checkpoint <n>" on stderr.
std::uint32_t PrintStatus(const ServiceStatus& status);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_STAND_IN_SERVICE_MANAGER_H_
