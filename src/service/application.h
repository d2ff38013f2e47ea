// The process run: builds the framework and the service object, then runs
// the mode the command line asks for (registration, console or service
// mode) and gives the process's exit code. Main thread only.
#ifndef MORVANE_SERVICE_APPLICATION_H_
#define MORVANE_SERVICE_APPLICATION_H_

namespace morvane {

// Runs the process for its command line and returns its exit code.
int RunApplication(int argc, char** argv);

}  // namespace morvane

#endif  // MORVANE_SERVICE_APPLICATION_H_
