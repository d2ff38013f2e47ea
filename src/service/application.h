// The process run: builds the framework and the service object, then runs
// the mode the command line asks for (registration, help, version, console
// or service mode) and gives the process's exit code. Main thread only.
#ifndef MORVANE_SERVICE_APPLICATION_H_
#define MORVANE_SERVICE_APPLICATION_H_

namespace morvane {

class MorvaneService;
class ServiceApplication;

// Runs the process for its command line and returns its exit code: 0, or
// platform::FailedStartExitCode() after a service run whose start failed, or
// 1 when a registration could not open the service manager.
int RunApplication(int argc, char** argv);

// Main thread, before service mode: errors that escape a tick go to the
// executable event source, and a post still under way when the dispatcher
// returns (after a shutdown, which runs no stop handler) is cut short so
// that the process can end.
void PrepareServiceMode(ServiceApplication& application, MorvaneService& service);

}  // namespace morvane

#endif  // MORVANE_SERVICE_APPLICATION_H_
