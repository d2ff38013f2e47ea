// The main thread's loop on Windows: a message loop over a hidden
// message-only window of the constructing thread, which also owns the one
// SetTimer timer. Run on that thread; the rest from any thread.
#include "platform/main_loop.h"

#include <windows.h>

#include <condition_variable>
#include <exception>
#include <mutex>

#include "platform/win32/last_error.h"

namespace morvane::platform {
namespace {

constexpr char kWindowClass[] = "MorvaneMainLoop";
constexpr UINT_PTR kTimerId = 1;
constexpr ULONGLONG kWindowWaitMs = 120 * 1000;
constexpr DWORD kWindowRetryMs = 100;

// Private messages of the loop's window. Each only wakes the loop thread;
// the request itself sits in the loop's state under its mutex, so a message
// that is lost or repeated does no harm.
constexpr UINT kWakeMessage = WM_APP + 1;   // quit
constexpr UINT kTimerMessage = WM_APP + 2;  // arm or disarm the timer

}  // namespace

class MainLoop::Impl {
 public:
  Impl();
  ~Impl();

  void Run();
  void Quit();
  ErrorCode StartTimer(std::uint32_t period_ms, std::function<void()> tick);
  void StopTimer();

  // Once per process, before the first window.
  static void RegisterWindowClass();
  // The window class's procedure; reaches the loop through the window.
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam);

 private:
  bool OnLoopThread() const { return GetCurrentThreadId() == thread_id_; }
  void Wake(UINT message);
  // Loop thread only.
  void ApplyTimer();
  void Tick();
  void Guarded(const std::function<void()>& work);

  const DWORD thread_id_;
  HWND window_ = nullptr;

  std::mutex mu_;
  std::condition_variable armed_;
  bool quit_ = false;
  bool running_ = false;
  // The timer as asked for. `generation_` changes with every start and
  // stop, so that the loop thread applies only the latest request and a
  // waiting StartTimer learns when its own request was applied.
  bool timer_on_ = false;
  std::uint32_t period_ms_ = 0;
  std::function<void()> tick_;
  unsigned generation_ = 0;
  unsigned applied_generation_ = 0;
  ErrorCode applied_error_;

  // Loop thread only.
  bool in_tick_ = false;
  bool system_timer_set_ = false;
  // An error thrown by a tick, carried across the system's window procedure
  // (which C++ exceptions must not unwind) and rethrown by Run.
  std::exception_ptr error_;
};

void MainLoop::Impl::RegisterWindowClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXA window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &MainLoop::Impl::WindowProc;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = kWindowClass;
    RegisterClassExA(&window_class);
  });
}

MainLoop::Impl::Impl() : thread_id_(GetCurrentThreadId()) {
  RegisterWindowClass();
  // A message-only window needs the desktop of its window station. Under
  // Wine that desktop is a process of its own, which ends shortly after the
  // last program that used it and starts again with the next, and without a
  // display its start was seen to take more than a minute while a window
  // asked for meanwhile failed at once. So a failed window is asked for
  // again, for two minutes at most, before the loop goes on without one
  // (and StartTimer says so). On Windows the first try makes it.
  const ULONGLONG give_up = GetTickCount64() + kWindowWaitMs;
  for (;;) {
    window_ = CreateWindowExA(/*dwExStyle=*/0, kWindowClass, "",
                              /*dwStyle=*/0, 0, 0, 0, 0, HWND_MESSAGE,
                              /*hMenu=*/nullptr, GetModuleHandleA(nullptr),
                              /*lpParam=*/nullptr);
    if (window_ != nullptr || GetTickCount64() >= give_up) break;
    Sleep(kWindowRetryMs);
  }
  if (window_ != nullptr) {
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
}

MainLoop::Impl::~Impl() {
  if (window_ == nullptr) return;
  SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
  // A window can only be destroyed by its own thread; from elsewhere it is
  // asked to close, and the procedure no longer reaches this object.
  if (OnLoopThread()) {
    DestroyWindow(window_);
  } else {
    PostMessageA(window_, WM_CLOSE, 0, 0);
  }
}

LRESULT CALLBACK MainLoop::Impl::WindowProc(HWND window, UINT message,
                                            WPARAM wparam, LPARAM lparam) {
  auto* loop = reinterpret_cast<MainLoop::Impl*>(
      GetWindowLongPtrA(window, GWLP_USERDATA));
  if (loop == nullptr) return DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case kWakeMessage:
      return 0;
    case kTimerMessage:
      loop->ApplyTimer();
      return 0;
    case WM_TIMER:
      if (wparam == kTimerId) loop->Tick();
      return 0;
    // The end of a session must not end a service's process: the session
    // may be logged off while the service goes on, and at a shutdown the
    // service manager stops the service by its own control code.
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

void MainLoop::Impl::Run() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (quit_) {
      quit_ = false;  // a Quit is used up by the Run it ends
      return;
    }
    running_ = true;
  }
  // A request made before the loop ran may have found no window to wake.
  ApplyTimer();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (quit_) break;
    }
    if (error_) break;
    MSG message;
    BOOL got = GetMessageA(&message, /*hWnd=*/nullptr, 0, 0);
    if (got == 0 || got == -1) {
      // WM_QUIT: someone asked this thread's loops to end.
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
      break;
    }
    if (message.hwnd == nullptr) {
      // Thread messages: the loop's own wake-up when it has no window, and
      // a session's end posted to the thread, which is swallowed as well.
      if (message.message == kWakeMessage ||
          message.message == WM_QUERYENDSESSION ||
          message.message == WM_ENDSESSION) {
        continue;
      }
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
    quit_ = false;
  }
  // A StartTimer waiting for this loop to apply its request must not wait
  // for a loop that no longer runs.
  armed_.notify_all();
  if (error_) {
    std::exception_ptr error = error_;
    error_ = nullptr;
    std::rethrow_exception(error);
  }
}

void MainLoop::Impl::Quit() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  Wake(kWakeMessage);
  armed_.notify_all();
}

void MainLoop::Impl::Wake(UINT message) {
  if (window_ != nullptr) {
    PostMessageA(window_, message, 0, 0);
  } else {
    PostThreadMessageA(thread_id_, message, 0, 0);
  }
}

void MainLoop::Impl::Guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    error_ = std::current_exception();
  }
}

// SetTimer binds the timer to a window of the calling thread, so a start or
// stop asked for on another thread is carried out here, on the window's
// thread, when the loop picks up kTimerMessage.
ErrorCode MainLoop::Impl::StartTimer(std::uint32_t period_ms,
                                     std::function<void()> tick) {
  if (window_ == nullptr) return ErrorCode(ERROR_INVALID_WINDOW_HANDLE);
  std::unique_lock<std::mutex> lock(mu_);
  timer_on_ = true;
  // USER_TIMER_MINIMUM is the system's own floor; 0 would mean the same.
  period_ms_ = period_ms == 0 ? USER_TIMER_MINIMUM : period_ms;
  tick_ = std::move(tick);
  const unsigned generation = ++generation_;
  if (OnLoopThread()) {
    lock.unlock();
    ApplyTimer();
    lock.lock();
    return applied_generation_ != generation ? kOk : applied_error_;
  }
  lock.unlock();
  PostMessageA(window_, kTimerMessage, 0, 0);
  lock.lock();
  // Wait for the outcome only while the loop runs to deliver it: a loop
  // that hasn't started yet arms the timer when it does (and a failure
  // then can't be reported). A tick under way delays the answer until it
  // ends; ticks never wait for the thread that starts the timer.
  armed_.wait(lock, [&] {
    return !running_ || quit_ || generation_ != generation ||
           applied_generation_ == generation;
  });
  return applied_generation_ != generation ? kOk : applied_error_;
}

void MainLoop::Impl::StopTimer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // From here on no tick starts: Tick looks at this flag under the lock.
    timer_on_ = false;
    tick_ = nullptr;
    ++generation_;
  }
  if (OnLoopThread()) {
    ApplyTimer();
  } else if (window_ != nullptr) {
    PostMessageA(window_, kTimerMessage, 0, 0);
  }
}

void MainLoop::Impl::ApplyTimer() {
  if (window_ == nullptr) return;
  std::unique_lock<std::mutex> lock(mu_);
  if (applied_generation_ == generation_) return;
  const unsigned generation = generation_;
  ErrorCode error;
  if (timer_on_) {
    // Setting the same identifier again replaces the timer, so a restart
    // counts its first period from now.
    const bool ok =
        SetTimer(window_, kTimerId, period_ms_, /*lpTimerFunc=*/nullptr) != 0;
    if (!ok) error = LastError();
    // A WM_TIMER of the old period may already wait in the queue; it would
    // reach the new tick long before the new period is over.
    MSG stale;
    while (PeekMessageA(&stale, window_, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    }
    system_timer_set_ = ok;
    if (!ok) timer_on_ = false;
  } else if (system_timer_set_) {
    KillTimer(window_, kTimerId);
    system_timer_set_ = false;
  }
  applied_generation_ = generation;
  applied_error_ = error;
  lock.unlock();
  armed_.notify_all();
}

void MainLoop::Impl::Tick() {
  // A tick that pumps messages itself (a modal box, say) must not start a
  // second tick inside it; the system already folds missed WM_TIMER
  // messages into one.
  if (in_tick_) return;
  std::function<void()> tick;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!timer_on_ || quit_ || !tick_) return;
    tick = tick_;
  }
  in_tick_ = true;
  Guarded(tick);
  in_tick_ = false;
}

MainLoop::MainLoop() : impl_(std::make_unique<Impl>()) {}
MainLoop::~MainLoop() = default;
void MainLoop::Run() { impl_->Run(); }
void MainLoop::Quit() { impl_->Quit(); }
ErrorCode MainLoop::StartTimer(std::uint32_t period_ms,
                               std::function<void()> tick) {
  return impl_->StartTimer(period_ms, std::move(tick));
}
void MainLoop::StopTimer() { impl_->StopTimer(); }

}  // namespace morvane::platform
