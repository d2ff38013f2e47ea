// The service framework: Service, the base of a service module, which owns
// the service state, every status report with its checkpoint, the control
// queue and the service thread; ServiceApplication, the process's object,
// which runs the dispatcher thread and the main loop. Threads: see each call.
#ifndef MORVANE_SERVICE_SERVICE_H_
#define MORVANE_SERVICE_SERVICE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/error_code.h"
#include "base/status.h"
#include "platform/event_log.h"
#include "platform/main_loop.h"
#include "platform/service_manager.h"

namespace morvane {

class Service {
 public:
  explicit Service(std::string name) : name_(std::move(name)) {}
  virtual ~Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The service name: in the dispatch table, the handler registration and
  // as the service event source.
  const std::string& Name() const { return name_; }

  // The control callback registered at each start. It must reach this
  // object and call Controller.
  virtual platform::ControlHandler GetControlHandler() = 0;

  // Dispatcher thread, through the control callback: queues `code` for the
  // service thread and returns at once. With no service thread to take it
  // the code is dropped.
  void Controller(std::uint32_t code);

  // Entry thread: the service entry. Registers the control callback, runs
  // the service thread to its end and reports SERVICE_STOPPED. The start
  // arguments are not used.
  void Main(const std::vector<std::string>& arguments);

  // The state last reported (SERVICE_STOPPED before any). Any thread.
  std::uint32_t State() const;

  // True once the last start has failed: the start handler failed or left
  // its flag false. Any thread; final once the entry has returned.
  bool StartFailed() const;

  // Any thread: one event-log entry of `type` under the service name, for
  // what a handler wants known without failing. Dropped before Bind.
  void LogMessage(const std::string& message, platform::EventType type);

  // Main thread, before the dispatcher thread starts: where reports and
  // event-log entries go.
  void Bind(platform::ServiceManager* manager, platform::EventLog* events);

 protected:
  // The handlers, each run on the service thread. A failure one returns, or
  // an error that escapes it, is written to the event log as "Service
  // failed on <action>: <message>" and leaves the state as it was; a start,
  // stop, pause or continue that clears its flag without a failure is
  // refused quietly. The defaults do nothing and succeed.
  virtual Status OnStart(bool& started);
  virtual Status OnStop(bool& stopped);
  virtual Status OnPause(bool& paused);
  virtual Status OnContinue(bool& continued);
  virtual Status OnShutdown();

 private:
  void Execute();
  // True when the control ends the waiting for further codes.
  bool DoControl(std::uint32_t code);
  void ReportStatus(std::uint32_t state);
  // Runs `action`; a failure it returns or an error that escapes it goes to
  // the event log under `word`.
  bool Guarded(const char* word,
               const std::function<morvane::Status()>& action);
  void OpenQueue();
  std::deque<std::uint32_t> CloseQueue();
  // Blocks until a code is queued.
  std::uint32_t NextCode();

  const std::string name_;
  platform::ServiceManager* manager_ = nullptr;
  platform::EventLog* events_ = nullptr;

  mutable std::mutex status_mu_;
  std::uint32_t state_ = platform::kServiceStopped;
  std::uint32_t last_reported_state_ = platform::kServiceStartPending;
  std::uint32_t last_checkpoint_ = 0;
  bool start_failed_ = false;

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<std::uint32_t> queue_;
  bool queue_open_ = false;
};

class ServiceApplication final {
 public:
  // `executable_source` names the executable event source: the executable's
  // file name with its extension.
  ServiceApplication(platform::MainLoop& loop, platform::EventLog& events,
                      std::string executable_source)
      : loop_(loop),
        events_(events),
        executable_source_(std::move(executable_source)) {}
  ServiceApplication(const ServiceApplication&) = delete;
  ServiceApplication& operator=(const ServiceApplication&) = delete;

  // Main thread, at the process start: the one service of the process.
  void CreateService(Service& service) { service_ = &service; }

  // Main thread: an error that escaped a timer tick. Its message alone goes
  // to the executable event source; the loop goes on.
  void HandleException(const std::string& message);

  // Main thread: service mode. Starts the dispatcher thread, runs the main
  // loop until the dispatcher has returned, then writes the dispatcher's
  // error, if any, to the executable event source. Returns that error
  // (0 when the service ran).
  ErrorCode Run(platform::ServiceManager& manager);

  // Main thread, before Run: called on the dispatcher thread once the
  // dispatcher has returned and before the main loop is asked to quit, so
  // that a tick under way can be cut short.
  void SetDispatcherEndHandler(std::function<void()> handler) {
    dispatcher_end_ = std::move(handler);
  }

 private:
  platform::MainLoop& loop_;
  platform::EventLog& events_;
  const std::string executable_source_;
  Service* service_ = nullptr;
  std::function<void()> dispatcher_end_;
};

// The system's text for an error code as the event log shows it; a code
// the system has no text for is shown by its number.
std::string ErrorText(ErrorCode error);

}  // namespace morvane

#endif  // MORVANE_SERVICE_SERVICE_H_
