// MorvaneService: the service module. Its start handler reads the
// configuration, opens the activity log, arms the timer and, with "Watch"
// set, the spool folder's watch; its stop handler ends the watch and the
// upload under way, writes the stop line and closes the log; each tick of
// its timer, and each batch of the watch's changes, runs the upload cycle
// on the main thread.
#ifndef MORVANE_SERVICE_MORVANE_H_
#define MORVANE_SERVICE_MORVANE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/status.h"
#include "config/configuration.h"
#include "log/activity_log.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "service/service.h"
#include "service/timer.h"
#include "service/watch.h"
#include "upload/http_client.h"
#include "upload/upload_cycle.h"

namespace morvane {

class MorvaneService final : public Service {
 public:
  // `loop` is the main thread's loop, which runs the ticks.
  explicit MorvaneService(platform::MainLoop& loop,
                          platform::Clock& clock = platform::SystemClock());
  ~MorvaneService() override = default;

  // Yields ServiceControlHandler.
  platform::ControlHandler GetControlHandler() override;

  // Service thread. Fails when the configuration can't be read or the timer
  // can't be had; `started` is left as it is. A missing spool or log folder,
  // a spool folder that can't be watched, or a ProxyPassword in a store
  // that others may read, writes a warning event and the start goes on.
  Status OnStart(bool& started) override;
  // Service thread. Sets `stopped`.
  Status OnStop(bool& stopped) override;
  // Main thread, at each tick and each batch of the watch's changes.
  void Tick();

  // Main thread, before service mode: where an error that escapes a tick
  // goes (the process's error handler).
  void SetTickErrorHandler(std::function<void(const std::string&)> handler) {
    tick_error_ = std::move(handler);
  }
  // Before a start: the key the start reads, below HKEY_LOCAL_MACHINE.
  void SetConfigurationKey(std::string key) {
    configuration_key_ = std::move(key);
  }

  UploadCycle& cycle() { return cycle_; }
  ActivityLog& log() { return log_; }
  const Timer& timer() const { return timer_; }
  // The values the last start read; the service thread's own (the cycle
  // gets its copy at the start).
  const Configuration& configuration() const { return config_; }

 private:
  // Tick, with an error that escapes it handed to tick_error_.
  void GuardedTick();

  std::function<void(const std::string&)> tick_error_;
  std::string configuration_key_ = kConfigurationKey;
  Configuration config_;
  HttpClient client_;
  ActivityLog log_;
  UploadCycle cycle_;
  Timer timer_;
  Watch watch_;
};

// The service object, set once its creation has finished; the control
// callback reaches it through this.
extern std::atomic<MorvaneService*> the_service;

// The control callback: hands the code to the service object, which queues
// it for the service thread. Dispatcher thread; never waits.
void ServiceControlHandler(std::uint32_t control_code);

// What a start refuses in settings that were read: a "script" with a
// control character in it (it would reach the request line), a "CAFile"
// larger than platform::kLargestCaFile. A missing or unreadable CAFile is
// left to the first https post, which says why (and is tried again).
Status CheckSettings(const Configuration& config);

// The timer period for a "timer" setting: seconds × 1000, clamped to the
// largest period the timer takes; 0 for a setting that leaves it as it is.
std::uint32_t TimerPeriodFor(std::int32_t seconds);

}  // namespace morvane

#endif  // MORVANE_SERVICE_MORVANE_H_
