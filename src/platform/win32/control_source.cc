#include "platform/control_source.h"

#include <windows.h>

#include <deque>
#include <mutex>

#include "platform/service_manager.h"
#include "platform/win32/scoped_handle.h"

namespace morvane::platform {

// The console control handler runs on a thread the system makes for it; it
// only queues the code and signals the event.
struct ControlSource::State {
  static BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    State* state = instance;
    if (state == nullptr) return FALSE;
    {
      std::lock_guard<std::mutex> lock(state->mu);
      state->codes.push_back(kServiceControlStop);
    }
    SetEvent(state->event.get());
    return TRUE;
  }

  static inline State* instance = nullptr;
  ScopedHandle event{CreateEventA(/*security=*/nullptr,
                                  /*manual_reset=*/FALSE,
                                  /*initial_state=*/FALSE, /*name=*/nullptr)};
  std::mutex mu;
  std::deque<std::uint32_t> codes;
};

ControlSource::ControlSource() : state_(std::make_unique<State>()) {
  State::instance = state_.get();
  SetConsoleCtrlHandler(&State::OnConsoleControl, TRUE);
}

ControlSource::~ControlSource() {
  SetConsoleCtrlHandler(&State::OnConsoleControl, FALSE);
  State::instance = nullptr;
}

std::uint32_t ControlSource::Wait() {
  WaitForSingleObject(state_->event.get(), INFINITE);
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->codes.empty()) return 0;
  const std::uint32_t code = state_->codes.front();
  state_->codes.pop_front();
  // The event is auto-reset: signals that came together left one set.
  if (!state_->codes.empty()) SetEvent(state_->event.get());
  return code;
}

void ControlSource::Wake() { SetEvent(state_->event.get()); }

}  // namespace morvane::platform
