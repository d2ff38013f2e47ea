#include "service/application.h"

#include <cstdio>

namespace morvane {

// Replaced by the service framework.
int RunApplication(int /*argc*/, char** /*argv*/) {
  std::fputs("morvane: the service host is not built yet\n", stderr);
  return 1;
}

}  // namespace morvane
