/*
 * Imitates a service manager for the service code's tests. RunDispatcher records its thread and
 * runs the entry on a new thread. Meanwhile, on the calling thread, it delivers the codes queued
 * by SendControl to the handler from RegisterHandler, in order, until the entry returns. SetStatus
 * records each report with the reporting thread. The Wait and accessor methods read that shared
 * state under mu_, woken by cv_.
 */
#include "support/recording_service_manager.h"

#include <algorithm>

namespace morvane::testing {

std::string StateAndCheckpoint(const platform::ServiceStatus& status) {
  return platform::ServiceStateName(status.current_state) + " " +
         std::to_string(status.check_point);
}

ErrorCode RecordingServiceManager::RunDispatcher(const std::string& name,
                                                 platform::ServiceEntry entry) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    dispatcher_thread_ = std::this_thread::get_id();
  }
  // A set dispatcher_error returns before the entry ever runs.
  if (dispatcher_error != 0) return ErrorCode(dispatcher_error);
  // The by-reference capture holds because the thread is joined before returning.
  std::thread entry_thread([&] {
    {
      std::lock_guard<std::mutex> lock(mu_);
      entry_thread_ = std::this_thread::get_id();
    }
    entry({name});
    std::lock_guard<std::mutex> lock(mu_);
    entry_done_ = true;
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] {
      // Controls sent before a handler is registered stay queued until one is.
      return entry_done_ || (handler_ != nullptr && !controls_.empty());
    });
    // Checked first, so controls still queued when the entry returns are never delivered.
    if (entry_done_) break;
    const std::uint32_t code = controls_.front();
    controls_.pop_front();
    platform::ControlHandler handler = handler_;
    // Unlocked for the call. A handler that calls SetStatus or SendControl, which lock mu_, would
    // otherwise deadlock.
    lock.unlock();
    handler(code);
    lock.lock();
  }
  lock.unlock();
  entry_thread.join();
  return kOk;
}

ErrorCode RecordingServiceManager::RegisterHandler(
    const std::string& name, platform::ControlHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  registered_names_.push_back(name);
  // The name is recorded even when registration is made to fail.
  if (register_error != 0) return ErrorCode(register_error);
  handler_ = handler;
  cv_.notify_all();
  return kOk;
}

ErrorCode RecordingServiceManager::SetStatus(
    const platform::ServiceStatus& status) {
  std::lock_guard<std::mutex> lock(mu_);
  reports_.push_back({status, std::this_thread::get_id()});
  cv_.notify_all();
  // Without status_result every report succeeds with 0.
  return ErrorCode(status_result ? status_result(status) : 0);
}

void RecordingServiceManager::SendControl(std::uint32_t code) {
  std::lock_guard<std::mutex> lock(mu_);
  controls_.push_back(code);
  cv_.notify_all();
}

bool RecordingServiceManager::WaitForReports(
    std::uint32_t state, int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    // For example, count 2 needs two reports whose current_state equals `state`, wherever they
    // fall in the list.
    return std::count_if(reports_.begin(), reports_.end(),
                         [&](const StatusReport& report) {
                           return report.status.current_state == state;
                         }) >= count;
  });
}

std::vector<StatusReport> RecordingServiceManager::Reports() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reports_;
}

std::vector<std::string> RecordingServiceManager::StateSequence() const {
  std::vector<std::string> sequence;
  // Reports() copies under the lock, so the formatting runs unlocked.
  for (const StatusReport& report : Reports()) {
    sequence.push_back(StateAndCheckpoint(report.status));
  }
  return sequence;
}

std::thread::id RecordingServiceManager::DispatcherThread() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dispatcher_thread_;
}

std::thread::id RecordingServiceManager::EntryThread() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entry_thread_;
}

std::vector<std::string> RecordingServiceManager::RegisteredNames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return registered_names_;
}

}  // namespace morvane::testing
