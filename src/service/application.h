// The process: the service framework's application object and the run.
#ifndef MORVANE_SERVICE_APPLICATION_H_
#define MORVANE_SERVICE_APPLICATION_H_

namespace morvane {

// Runs the process for its command line and returns its exit code.
int RunApplication(int argc, char** argv);

}  // namespace morvane

#endif  // MORVANE_SERVICE_APPLICATION_H_
