// A service manager for tests: it runs the entry on its own thread, hands
// the control codes a test sends to the registered handler on its dispatcher
// thread, and records every status report with the thread that made it.
// Failures of the dispatcher, the registration or a report can be set up.
#ifndef MORVANE_TESTS_SUPPORT_RECORDING_SERVICE_MANAGER_H_
#define MORVANE_TESTS_SUPPORT_RECORDING_SERVICE_MANAGER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_manager.h"

namespace morvane::testing {

struct StatusReport {
  platform::ServiceStatus status;
  std::thread::id thread;
};

// "SERVICE_RUNNING 0": a state and its checkpoint, as tests compare them.
std::string StateAndCheckpoint(const platform::ServiceStatus& status);

class RecordingServiceManager final : public platform::ServiceManager {
 public:
  // Set before the run.
  std::uint32_t dispatcher_error = 0;
  std::uint32_t register_error = 0;
  // Decides each report's result (0 = success); none means success.
  std::function<std::uint32_t(const platform::ServiceStatus&)> status_result;

  ErrorCode RunDispatcher(const std::string& name,
                          platform::ServiceEntry entry) override;
  ErrorCode RegisterHandler(const std::string& name,
                            platform::ControlHandler handler) override;
  ErrorCode SetStatus(const platform::ServiceStatus& status) override;

  // Any thread: a control request, handed to the handler on the dispatcher
  // thread (held until a handler is registered).
  void SendControl(std::uint32_t code);

  // Waits until `count` reports of `state` have been made; false after
  // `timeout`.
  bool WaitForReports(
      std::uint32_t state, int count = 1,
      std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::vector<StatusReport> Reports() const;
  // Each report as StateAndCheckpoint.
  std::vector<std::string> StateSequence() const;
  std::thread::id DispatcherThread() const;
  std::thread::id EntryThread() const;
  std::vector<std::string> RegisteredNames() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<StatusReport> reports_;
  std::deque<std::uint32_t> controls_;
  platform::ControlHandler handler_ = nullptr;
  bool entry_done_ = false;
  std::thread::id dispatcher_thread_;
  std::thread::id entry_thread_;
  std::vector<std::string> registered_names_;
};

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_RECORDING_SERVICE_MANAGER_H_
