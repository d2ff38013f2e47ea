/*
 * A ServiceManager that needs no system service manager. RunDispatcher runs the entry on a thread
 * of its own; on the calling thread it takes codes from a ControlSource and passes them to the
 * registered handler until the entry returns. Each status goes to a sink. NewConsoleServiceManager
 * pairs a default ControlSource with PrintStatus, which writes each status to stderr.
 */
#include "service/stand_in_service_manager.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/system_error.h"

namespace morvane {
namespace {

using platform::ControlHandler;
using platform::ControlSource;
using platform::ServiceEntry;
using platform::ServiceStatus;

class StandInServiceManager final : public platform::ServiceManager {
 public:
  StandInServiceManager(std::unique_ptr<ControlSource> controls,
                        platform::StatusSink sink)
      : controls_(std::move(controls)), sink_(std::move(sink)) {}

  ErrorCode RunDispatcher(const std::string& name,
                          ServiceEntry entry) override {
    std::atomic<bool> entry_done{false};
    std::thread entry_thread;
    try {
      entry_thread = std::thread([&] {
        entry({name});
        entry_done = true;
        // The wake lets Wait return so that the loop sees entry_done and ends.
        controls_->Wake();
      });
    } catch (const std::system_error&) {
      return ErrorCode(platform::kErrorNotEnoughMemory);
    }
    // A code that comes before the handler is registered is held until it
    // is, so that a stop sent right after the launch is not lost.
    std::deque<std::uint32_t> held;
    while (!entry_done) {
      const std::uint32_t code = controls_->Wait();
      // A zero from Wait carries no code; it only makes the loop look at the handler and
      // entry_done again.
      if (code != 0) held.push_back(code);
      ControlHandler handler = handler_.load();
      // Until RegisterHandler has run, codes pile up in held.
      if (handler == nullptr) continue;
      // Once the entry has returned, codes still held are dropped.
      while (!held.empty() && !entry_done) {
        handler(held.front());
        held.pop_front();
      }
    }
    entry_thread.join();
    return kOk;
  }

  ErrorCode RegisterHandler(const std::string& /*name*/,
                            ControlHandler handler) override {
    // The handler is stored before the wake, so the woken loop finds it and passes on the held
    // codes.
    handler_ = handler;
    controls_->Wake();
    return kOk;
  }

  ErrorCode SetStatus(const ServiceStatus& status) override {
    return sink_(status);
  }

 private:
  std::unique_ptr<ControlSource> controls_;
  platform::StatusSink sink_;
  std::atomic<ControlHandler> handler_{nullptr};
};

}  // namespace

std::unique_ptr<platform::ServiceManager> NewStandInServiceManager(
    std::unique_ptr<ControlSource> controls, platform::StatusSink sink) {
  return std::make_unique<StandInServiceManager>(std::move(controls),
                                                 std::move(sink));
}

ErrorCode PrintStatus(const ServiceStatus& status) {
  // One call per line keeps lines whole when threads report in turn.
  std::fprintf(stderr, "status: %s checkpoint %u\n",
               platform::ServiceStateName(status.current_state).c_str(),
               static_cast<unsigned>(status.check_point));
  std::fflush(stderr);
  // Always succeeds, even when the write to stderr fails.
  return kOk;
}

std::unique_ptr<platform::ServiceManager> NewConsoleServiceManager() {
  return NewStandInServiceManager(std::make_unique<ControlSource>(),
                                  PrintStatus);
}

}  // namespace morvane
