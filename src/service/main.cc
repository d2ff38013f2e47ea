// The process entry. The service framework decides the mode from the
// command line.
#include "platform/socket.h"
#include "service/application.h"

int main(int argc, char** argv) {
  // A message box or console line written to a closed pipe must fail that
  // write, not end the service.
  morvane::platform::IgnoreBrokenPipes();
  return morvane::RunApplication(argc, argv);
}
