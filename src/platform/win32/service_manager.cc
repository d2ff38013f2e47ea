/*
 * Runs the process as a service of the service control manager. RunDispatcher stores the entry and
 * blocks in the dispatcher, which calls ServiceMain. ServiceMain calls the stored entry, which
 * must call RegisterHandler before SetStatus, because SetStatus reports through the handle that
 * RegisterHandler keeps. Control requests reach OnControl, which forwards them to the stored
 * handler.
 */
#include "platform/service_manager.h"

#include <windows.h>

#include <atomic>
#include <vector>

#include "platform/win32/last_error.h"

namespace morvane::platform {
namespace {

// The control dispatcher and the handler registration take plain WINAPI
// function pointers, so the one instance is reached through a static.
class ScmServiceManager final : public ServiceManager {
 public:
  ScmServiceManager() { instance_ = this; }
  ~ScmServiceManager() override { instance_ = nullptr; }

  ErrorCode RunDispatcher(const std::string& name,
                          ServiceEntry entry) override {
    entry_ = std::move(entry);
    // The table wants a writable NUL-terminated name, so the name is copied into a buffer that
    // outlives the dispatcher call. The null entry ends the table.
    std::vector<char> service_name(name.begin(), name.end());
    service_name.push_back('\0');
    SERVICE_TABLE_ENTRYA table[] = {{service_name.data(), &ServiceMain},
                                    {nullptr, nullptr}};
    // Returns only once the service has stopped, or at once with an error when the process was not
    // started as a service.
    if (!StartServiceCtrlDispatcherA(table)) return LastError();
    return kOk;
  }

  ErrorCode RegisterHandler(const std::string& name,
                            ControlHandler handler) override {
    handler_ = handler;
    status_handle_ = RegisterServiceCtrlHandlerA(name.c_str(), &OnControl);
    return status_handle_ != nullptr ? kOk : LastError();
  }

  ErrorCode SetStatus(const ServiceStatus& status) override {
    SERVICE_STATUS report{};
    report.dwServiceType = status.service_type;
    report.dwCurrentState = status.current_state;
    report.dwControlsAccepted = status.controls_accepted;
    report.dwWin32ExitCode = status.win32_exit_code;
    report.dwServiceSpecificExitCode = status.service_specific_exit_code;
    report.dwCheckPoint = status.check_point;
    report.dwWaitHint = status.wait_hint;
    // Before RegisterHandler succeeds, status_handle_ is still null and the report goes nowhere
    // useful.
    return SetServiceStatus(status_handle_, &report) ? kOk : LastError();
  }

 private:
  static void WINAPI ServiceMain(DWORD argc, LPSTR* argv) {
    std::vector<std::string> arguments;
    for (DWORD i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    // instance_ is whichever object was constructed last. argv[0] is the service name.
    instance_->entry_(arguments);
  }

  static void WINAPI OnControl(DWORD control) {
    // The handler is atomic because control requests arrive on the dispatcher's thread while
    // RegisterHandler stores it elsewhere. Until a handler is set, requests are dropped.
    if (ControlHandler handler = instance_->handler_.load()) handler(control);
  }

  static inline ScmServiceManager* instance_ = nullptr;
  ServiceEntry entry_;
  std::atomic<ControlHandler> handler_{nullptr};
  SERVICE_STATUS_HANDLE status_handle_ = nullptr;
};

}  // namespace

std::unique_ptr<ServiceManager> NewServiceManager() {
  return std::make_unique<ScmServiceManager>();
}

// The service control manager takes the reports through SetServiceStatus.
StatusSink NotifyingStatusSink() { return nullptr; }

}  // namespace morvane::platform
