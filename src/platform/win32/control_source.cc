#include "platform/control_source.h"

#include <windows.h>

#include <deque>
#include <mutex>

#include "platform/service_manager.h"

namespace morvane::platform {
namespace {

// The console control handler runs on a thread the system makes for it; it
// only queues the code and signals the event.
class ConsoleControlSource : public ControlSource {
 public:
  ConsoleControlSource() {
    event_ = CreateEventA(/*security=*/nullptr, /*manual_reset=*/FALSE,
                          /*initial_state=*/FALSE, /*name=*/nullptr);
    instance_ = this;
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  }

  ~ConsoleControlSource() override {
    SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
    instance_ = nullptr;
    if (event_ != nullptr) CloseHandle(event_);
  }

  std::uint32_t Wait() override {
    WaitForSingleObject(event_, INFINITE);
    std::lock_guard<std::mutex> lock(mu_);
    if (codes_.empty()) return 0;
    const std::uint32_t code = codes_.front();
    codes_.pop_front();
    // The event is auto-reset: signals that came together left one set.
    if (!codes_.empty()) SetEvent(event_);
    return code;
  }

  void Wake() override { SetEvent(event_); }

 private:
  static BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    ConsoleControlSource* source = instance_;
    if (source == nullptr) return FALSE;
    {
      std::lock_guard<std::mutex> lock(source->mu_);
      source->codes_.push_back(kServiceControlStop);
    }
    SetEvent(source->event_);
    return TRUE;
  }

  static inline ConsoleControlSource* instance_ = nullptr;
  HANDLE event_ = nullptr;
  std::mutex mu_;
  std::deque<std::uint32_t> codes_;
};

}  // namespace

std::unique_ptr<ControlSource> NewControlSource() {
  return std::make_unique<ConsoleControlSource>();
}

}  // namespace morvane::platform
