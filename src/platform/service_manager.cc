/*
 * Turns a service state number into the name of its Windows constant, or into the plain number
 * when the state is not one of the seven known ones.
 */
#include "platform/service_manager.h"

namespace morvane::platform {

std::string ServiceStateName(std::uint32_t state) {
  switch (state) {
    case kServiceStopped:
      return "SERVICE_STOPPED";
    case kServiceStartPending:
      return "SERVICE_START_PENDING";
    case kServiceStopPending:
      return "SERVICE_STOP_PENDING";
    case kServiceRunning:
      return "SERVICE_RUNNING";
    case kServiceContinuePending:
      return "SERVICE_CONTINUE_PENDING";
    case kServicePausePending:
      return "SERVICE_PAUSE_PENDING";
    case kServicePaused:
      return "SERVICE_PAUSED";
  }
  // Any state outside 1 to 7 falls through the switch, so 0 gives "0" and 8 gives "8".
  return std::to_string(state);
}

}  // namespace morvane::platform
