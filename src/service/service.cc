/*
 * Runs one service module through its life cycle under a service manager. Main, on the entry
 * thread, opens the control queue, registers the control callback and runs Execute on a service
 * thread. Execute calls OnStart, then takes codes from the queue through DoControl until one ends
 * the wait, and finally carries out whatever is still queued. Every handler runs inside Guarded,
 * which writes a returned failure or an escaped error to the event log. State_ changes only in
 * ReportStatus, under status_mu_, which also keeps the checkpoint. ServiceApplication::Run keeps
 * the main loop on the main thread while the dispatcher runs on a thread of its own.
 */
#include "service/service.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/exception.h"
#include "platform/system_error.h"

namespace morvane {
namespace {

using namespace platform;  // the service constants

// Only these states advance the checkpoint when they are reported twice in a row.
bool IsPending(std::uint32_t state) {
  return state == kServiceStartPending || state == kServiceStopPending ||
         state == kServiceContinuePending || state == kServicePausePending;
}

}  // namespace

std::string ErrorText(ErrorCode error) {
  const std::uint32_t code = error.code();
  std::string text = SystemErrorText(code);
  // A code with no system text still gives a line: code 5 with no text becomes "System error 5".
  if (text.empty()) text = "System error " + std::to_string(code);
  return text;
}

void Service::Bind(ServiceManager* manager, EventLog* events) {
  manager_ = manager;
  events_ = events;
}

std::uint32_t Service::State() const {
  std::lock_guard<std::mutex> lock(status_mu_);
  return state_;
}

bool Service::StartFailed() const {
  std::lock_guard<std::mutex> lock(status_mu_);
  return start_failed_;
}

void Service::LogMessage(const std::string& message,
                          platform::EventType type) {
  // Unbound, there is nowhere to write: the entry is dropped.
  if (events_ != nullptr) events_->Write(type, name_, message);
}

void Service::Controller(std::uint32_t code) {
  std::lock_guard<std::mutex> lock(queue_mu_);
  // The queue is closed before Main opens it and after Execute closes it; a code arriving then is
  // dropped.
  if (!queue_open_) return;
  queue_.push_back(code);
  queue_cv_.notify_one();
}

void Service::OpenQueue() {
  std::lock_guard<std::mutex> lock(queue_mu_);
  queue_.clear();
  queue_open_ = true;
}

std::deque<std::uint32_t> Service::CloseQueue() {
  std::lock_guard<std::mutex> lock(queue_mu_);
  queue_open_ = false;
  return std::exchange(queue_, {});
}

std::uint32_t Service::NextCode() {
  std::unique_lock<std::mutex> lock(queue_mu_);
  // No timeout: only Controller wakes this wait, so the service thread stays here until a code is
  // queued.
  queue_cv_.wait(lock, [this] { return !queue_.empty(); });
  const std::uint32_t code = queue_.front();
  queue_.pop_front();
  return code;
}

void Service::Main(const std::vector<std::string>& /*arguments*/) {
  {
    // Reset for each start. With last_reported_state_ at start pending, the report below carries
    // checkpoint 1 and the one in Execute carries 2.
    std::lock_guard<std::mutex> lock(status_mu_);
    start_failed_ = false;
    last_reported_state_ = kServiceStartPending;
    last_checkpoint_ = 0;
  }
  // The queue opens before the callback is registered, so that a code sent
  // during the start waits for the service thread instead of being lost.
  OpenQueue();
  if (const ErrorCode error =
          manager_->RegisterHandler(name_, GetControlHandler());
      !error.ok()) {
    // Closing the queue again drops any code that arrives later; the entry then returns without
    // reporting any status.
    CloseQueue();
    events_->WriteError(name_, ErrorText(error));
    return;
  }
  ReportStatus(kServiceStartPending);
  try {
    // The join holds the entry thread until Execute ends. A thread the system can't give throws
    // std::system_error, caught below.
    std::thread service_thread([this] { Execute(); });
    service_thread.join();
  } catch (const std::system_error& e) {
    CloseQueue();
    events_->WriteError(name_,
                        std::string("Service failed on execute: ") + e.what());
  }
  // Reached on every path past the registration, including a failed start.
  ReportStatus(kServiceStopped);
}

void Service::Execute() {
  ReportStatus(kServiceStartPending);
  bool started = true;
  // The flag starts out true, so a handler that leaves it alone counts as a start.
  if (!Guarded("start", [&] { return OnStart(started); }) || !started) {
    {
      std::lock_guard<std::mutex> lock(status_mu_);
      start_failed_ = true;
    }
    // Codes queued during the failed start are discarded unhandled.
    CloseQueue();
    return;
  }
  ReportStatus(kServiceRunning);
  Guarded("execute", [&] {
    // The loop ends only on a stop whose handler succeeds and keeps its flag set, or on a
    // shutdown.
    while (!DoControl(NextCode())) {
    }
    return morvane::Status();
  });
  // Codes that came with or after the last one are carried out without
  // waiting; from here on nothing more is queued.
  for (std::uint32_t code : CloseQueue()) DoControl(code);
}

bool Service::DoControl(std::uint32_t code) {
  // Taken before the pending report, so that a refused control reports the earlier state again.
  const std::uint32_t before = State();
  switch (code) {
    case kServiceControlStop: {
      ReportStatus(kServiceStopPending);
      bool stopped = true;
      if (Guarded("stop", [&] { return OnStop(stopped); }) && stopped) {
        return true;
      }
      ReportStatus(before);
      return false;
    }
    case kServiceControlPause: {
      ReportStatus(kServicePausePending);
      bool paused = true;
      const bool ok = Guarded("pause", [&] { return OnPause(paused); });
      ReportStatus(ok && paused ? kServicePaused : before);
      return false;
    }
    case kServiceControlContinue: {
      ReportStatus(kServiceContinuePending);
      bool continued = true;
      const bool ok =
          Guarded("continue", [&] { return OnContinue(continued); });
      ReportStatus(ok && continued ? kServiceRunning : before);
      return false;
    }
    case kServiceControlInterrogate:
      Guarded("interrogate", [&] {
        ReportStatus(before);
        return morvane::Status();
      });
      return false;
    case kServiceControlShutdown:
      ReportStatus(kServiceStopPending);
      Guarded("shutdown", [&] { return OnShutdown(); });
      // The system is going down: the service ends whatever the handler
      // did.
      return true;
  }
  // An unknown code is ignored and the waiting goes on.
  return false;
}

Status Service::OnStart(bool& /*started*/) { return {}; }
Status Service::OnStop(bool& /*stopped*/) { return {}; }
Status Service::OnPause(bool& /*paused*/) { return {}; }
Status Service::OnContinue(bool& /*continued*/) { return {}; }
Status Service::OnShutdown() { return {}; }

bool Service::Guarded(const char* word,
                      const std::function<morvane::Status()>& action) {
  std::string message;
  try {
    const morvane::Status status = action();
    if (status.ok()) return true;
    // events_ is used without a check, so Bind must have run before any handler.
    message = status.message();
  } catch (...) {
    // The framework's boundary: what escapes a handler (running out of
    // memory, a thread the system could not give) shows its own text.
    message = ErrorMessageOf(std::current_exception());
  }
  events_->WriteError(name_,
                      std::string("Service failed on ") + word + ": " + message);
  return false;
}

void Service::ReportStatus(std::uint32_t state) {
  std::lock_guard<std::mutex> lock(status_mu_);
  // Trace: from running, two stop-pending reports give checkpoints 0 and then 1; any state that
  // isn't pending always gives 0.
  const std::uint32_t checkpoint =
      IsPending(state) && state == last_reported_state_ ? last_checkpoint_ + 1
                                                        : 0;
  state_ = last_reported_state_ = state;
  last_checkpoint_ = checkpoint;
  ServiceStatus status;
  status.service_type = kServiceWin32OwnProcess;
  status.current_state = state;
  // While the start is pending, the report accepts no controls; every other state accepts stop,
  // pause and continue, and shutdown.
  status.controls_accepted = state == kServiceStartPending
                                 ? 0
                                 : kServiceAcceptStop |
                                       kServiceAcceptPauseContinue |
                                       kServiceAcceptShutdown;
  status.win32_exit_code = 0;
  status.service_specific_exit_code = 0;
  status.check_point = checkpoint;
  status.wait_hint = 5000;
  // A failed report is logged and not returned; the caller goes on.
  if (const ErrorCode error = manager_->SetStatus(status); !error.ok()) {
    events_->WriteError(name_, ErrorText(error));
  }
}

void ServiceApplication::HandleException(const std::string& message) {
  events_.WriteError(executable_source_, message);
}

ErrorCode ServiceApplication::Run(ServiceManager& manager) {
  service_->Bind(&manager, &events_);
  ErrorCode result;
  Service* service = service_;
  try {
    std::thread dispatcher([&] {
      // result is written before loop_.Quit and read only after the join.
      result = manager.RunDispatcher(
          service->Name(),
          [service](const std::vector<std::string>& arguments) {
            service->Main(arguments);
          });
      // Runs before Quit, so the handler can act while a tick on the main thread may still be
      // under way.
      if (dispatcher_end_) dispatcher_end_();
      loop_.Quit();
    });
    loop_.Run();
    dispatcher.join();
  } catch (const std::system_error&) {
    // The main loop never runs when the dispatcher thread can't be had.
    result = ErrorCode(kErrorNotEnoughMemory);
  }
  if (!result.ok()) events_.WriteError(executable_source_, ErrorText(result));
  return result;
}

}  // namespace morvane
