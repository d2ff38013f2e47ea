// TMorvane: the service module. Its start handler reads the configuration,
// opens the activity log and arms the timer; its stop handler ends the
// upload under way, writes the stop line and closes the log; each tick of
// its timer runs the upload cycle on the main thread.
#ifndef MORVANE_SERVICE_MORVANE_H_
#define MORVANE_SERVICE_MORVANE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "config/configuration.h"
#include "log/activity_log.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "service/service.h"
#include "service/timer.h"
#include "upload/http_client.h"
#include "upload/upload_cycle.h"

namespace morvane {

class TMorvane final : public TService {
 public:
  // `loop` is the main thread's loop, which runs the ticks.
  explicit TMorvane(platform::MainLoop& loop,
                    platform::Clock& clock = platform::SystemClock());
  ~TMorvane() override = default;

  // Yields ServiceControlHandler.
  platform::ControlHandler GetControlHandler() override;

  // Service thread. Raises when the configuration can't be read or the
  // timer can't be had; `Started` is left as it is. A missing spool or log
  // folder writes a warning event and the start goes on.
  void ServiceStart(TService* Sender, bool& Started);
  // Service thread. Sets `Stopped`.
  void ServiceStop(TService* Sender, bool& Stopped);
  // Main thread, at each tick.
  void TimerTimer(TTimer* Sender);

  // Where an error that escapes a tick goes (the process's error handler).
  std::function<void(const std::string& message)> OnTickError;

  // The key the start reads, below HKEY_LOCAL_MACHINE.
  std::string ConfigurationKey = kConfigurationKey;
  Configuration config;  // the values read at every start, CAFile
  HttpClient Client;
  ActivityLog Log;
  UploadCycle Cycle;
  TTimer Timer;
};

// The service object, set once its creation has finished; the control
// callback reaches it through this.
extern std::atomic<TMorvane*> Morvane;

// The control callback: hands the code to the service object, which queues
// it for the service thread. Dispatcher thread; never waits.
void ServiceControlHandler(std::uint32_t CtrlCode);

// The timer period for a "timer" setting: seconds × 1000, clamped to the
// largest period the timer takes; 0 for a setting that leaves it as it is.
std::uint32_t TimerPeriodFor(std::int32_t seconds);

}  // namespace morvane

#endif  // MORVANE_SERVICE_MORVANE_H_
