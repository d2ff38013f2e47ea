// The main thread's loop on Windows: a message loop over a hidden
// message-only window of the constructing thread, which also owns the one
// SetTimer timer. The loop waits in MsgWaitForMultipleObjectsEx, on its
// messages and on the event of the folder watch's overlapped
// ReadDirectoryChangesW, with the alarm's due time as its timeout. Run on
// that thread; the rest from any thread.
#include "platform/main_loop.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/spool_mask.h"
#include "platform/system_error.h"
#include "platform/win32/last_error.h"
#include "platform/win32/scoped_handle.h"

namespace morvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kWindowClass[] = "MorvaneMainLoop";
constexpr UINT_PTR kTimerId = 1;
constexpr ULONGLONG kWindowWaitMs = 120 * 1000;
constexpr DWORD kWindowRetryMs = 100;

// Private messages of the loop's window. Each only wakes the loop thread;
// the request itself sits in the loop's state under its mutex, so a message
// that is lost or repeated does no harm.
constexpr UINT kWakeMessage = WM_APP + 1;   // quit, or an alarm set
constexpr UINT kApplyMessage = WM_APP + 2;  // the timer or the watch asked for

// A closed file shows as a new last write time; a name moved in from
// another folder as a new name, one renamed within it as a rename.
constexpr DWORD kWatchFilter =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
// The most a watch's read may take over the network.
constexpr DWORD kWatchBufferBytes = 64 * 1024;

// The ANSI form of a name the watch reports, as the listing shows names.
std::string AnsiName(const FILE_NOTIFY_INFORMATION& record) {
  const int length = static_cast<int>(record.FileNameLength / sizeof(WCHAR));
  const int size = WideCharToMultiByte(CP_ACP, 0, record.FileName, length,
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string name(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, record.FileName, length, name.data(), size,
                      nullptr, nullptr);
  return name;
}

}  // namespace

class MainLoop::Impl {
 public:
  Impl();
  ~Impl();

  void Run();
  void Quit();
  ErrorCode StartTimer(std::uint32_t period_ms, std::function<void()> tick);
  void StopTimer();
  void SetAlarm(std::chrono::milliseconds delay, std::function<void()> alarm);
  void CancelAlarm();
  ErrorCode StartWatch(const std::string& prefix,
                       std::function<void()> on_change);
  void StopWatch();

  // Once per process, before the first window.
  static void RegisterWindowClass();
  // The window class's procedure; reaches the loop through the window.
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam);

 private:
  bool OnLoopThread() const { return GetCurrentThreadId() == thread_id_; }
  void Wake(UINT message);
  // Loop thread only.
  void ApplyRequests();
  void ApplyTimer();
  void ApplyWatch();
  void Tick();
  // Dispatches the waiting messages; false when the loop is to end.
  bool PumpMessages();
  // The milliseconds until the alarm is due, or INFINITE.
  DWORD AlarmTimeout();
  // Runs the alarm when due; true when it ran.
  bool RunAlarmIfDue();
  ErrorCode ReadWatch();
  void EndWatchInEffect();
  // The watch's read has completed: takes in what it reports.
  void OnWatchCompleted();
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

  bool alarm_on_ = false;
  Clock::time_point alarm_due_{};
  std::function<void()> alarm_;

  // The watch as asked for, with generations as the timer's. A start opens
  // the folder at once, so that a missing one fails the call itself; the
  // loop thread issues the reads, because a thread's pending reads end
  // with that thread.
  bool watch_on_ = false;
  ScopedHandle requested_folder_;
  std::string requested_start_;
  std::function<void()> on_change_;
  unsigned watch_generation_ = 0;
  unsigned watch_applied_generation_ = 0;
  ErrorCode watch_applied_error_;

  // Loop thread only (or the destructor's, once the loop has ended).
  bool in_callback_ = false;
  bool system_timer_set_ = false;
  // The tick of the system timer as last set: a WM_TIMER of the old period
  // that comes before a new start is applied still runs the old tick.
  std::function<void()> applied_tick_;
  // The watch in effect: its folder, the start its names must have, and
  // the read under way, if any.
  ScopedHandle watch_folder_;
  std::string watch_start_;
  unsigned watch_effect_generation_ = 0;
  ScopedHandle watch_event_;
  OVERLAPPED watch_overlapped_ = {};
  bool watch_reading_ = false;
  std::vector<DWORD> watch_buffer_;  // DWORD-aligned, as the records are
  // An error thrown by a callback, carried across the system's window
  // procedure (which C++ exceptions must not unwind) and rethrown by Run.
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
  EndWatchInEffect();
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
    case kApplyMessage:
      loop->ApplyRequests();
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
  ApplyRequests();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (quit_) break;
    }
    if (error_) break;
    if (RunAlarmIfDue()) continue;
    HANDLE handles[1];
    DWORD count = 0;
    if (watch_reading_) handles[count++] = watch_event_.get();
    // MWMO_INPUTAVAILABLE: messages that a callback's own peek saw but left
    // in the queue still end the wait.
    const DWORD woke = MsgWaitForMultipleObjectsEx(
        count, handles, AlarmTimeout(), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (count > 0 && woke == WAIT_OBJECT_0) {
      OnWatchCompleted();
    } else if (woke == WAIT_FAILED) {
      // Not seen; waiting a moment keeps a broken wait from spinning.
      Sleep(kWindowRetryMs);
    }
    // After a watch's completion too, so that a busy folder never holds the
    // timer's ticks back.
    if (!PumpMessages()) break;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
    quit_ = false;
  }
  // A start waiting for this loop to apply its request must not wait for a
  // loop that no longer runs.
  armed_.notify_all();
  if (error_) {
    std::exception_ptr error = error_;
    error_ = nullptr;
    std::rethrow_exception(error);
  }
}

bool MainLoop::Impl::PumpMessages() {
  MSG message;
  while (PeekMessageA(&message, /*hWnd=*/nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Someone asked this thread's loops to end.
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
      return false;
    }
    if (message.hwnd == nullptr) {
      // Thread messages: the loop's own when it has no window, and a
      // session's end posted to the thread, which is swallowed as well.
      if (message.message == kApplyMessage) {
        ApplyRequests();
        continue;
      }
      if (message.message == kWakeMessage ||
          message.message == WM_QUERYENDSESSION ||
          message.message == WM_ENDSESSION) {
        continue;
      }
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
    if (error_) return false;
    std::lock_guard<std::mutex> lock(mu_);
    if (quit_) return false;
  }
  return true;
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
  // A callback that pumps messages itself (a modal box, say) must not start
  // another callback inside it; the system already folds missed WM_TIMER
  // messages into one.
  in_callback_ = true;
  try {
    work();
  } catch (...) {
    error_ = std::current_exception();
  }
  in_callback_ = false;
}

void MainLoop::Impl::ApplyRequests() {
  ApplyTimer();
  ApplyWatch();
}

// SetTimer binds the timer to a window of the calling thread, so a start or
// stop asked for on another thread is carried out here, on the window's
// thread, when the loop picks up kApplyMessage.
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
  PostMessageA(window_, kApplyMessage, 0, 0);
  lock.lock();
  // Wait for the outcome only while the loop runs to deliver it: a loop
  // that hasn't started yet arms the timer when it does (and a failure
  // then can't be reported). A callback under way delays the answer until
  // it ends; callbacks never wait for the thread that starts the timer.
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
    PostMessageA(window_, kApplyMessage, 0, 0);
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
    applied_tick_ = ok ? tick_ : nullptr;
    if (!ok) timer_on_ = false;
  } else if (system_timer_set_) {
    KillTimer(window_, kTimerId);
    system_timer_set_ = false;
    applied_tick_ = nullptr;
  }
  applied_generation_ = generation;
  applied_error_ = error;
  lock.unlock();
  armed_.notify_all();
}

void MainLoop::Impl::Tick() {
  if (in_callback_) return;
  std::function<void()> tick;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!timer_on_ || quit_ || !applied_tick_) return;
    tick = applied_tick_;
  }
  Guarded(tick);
}

// The alarm needs no system timer: the loop's wait ends when it is due.
void MainLoop::Impl::SetAlarm(std::chrono::milliseconds delay,
                              std::function<void()> alarm) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    alarm_due_ = Clock::now() + delay;
    alarm_ = std::move(alarm);
    alarm_on_ = true;
  }
  if (!OnLoopThread()) Wake(kWakeMessage);
}

void MainLoop::Impl::CancelAlarm() {
  std::lock_guard<std::mutex> lock(mu_);
  alarm_on_ = false;
  alarm_ = nullptr;
}

DWORD MainLoop::Impl::AlarmTimeout() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!alarm_on_) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      alarm_due_ - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<DWORD>(
      std::min<long long>(left.count(), static_cast<long long>(INFINITE - 1)));
}

bool MainLoop::Impl::RunAlarmIfDue() {
  std::function<void()> alarm;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!alarm_on_ || Clock::now() < alarm_due_) return false;
    alarm_on_ = false;
    alarm = std::move(alarm_);
    alarm_ = nullptr;
  }
  if (alarm) Guarded(alarm);
  return true;
}

ErrorCode MainLoop::Impl::StartWatch(const std::string& prefix,
                                     std::function<void()> on_change) {
  const SpoolMask mask = SplitSpoolPrefix(prefix, "\\/:");
  std::string folder(mask.folder);
  if (folder.empty() || folder.back() == ':') folder += ".";
  ScopedHandle handle(CreateFileA(
      folder.c_str(), FILE_LIST_DIRECTORY,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
      /*hTemplateFile=*/nullptr));
  if (!handle.is_valid()) return LastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.get(), &info)) return LastError();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return ErrorCode(kErrorDirectory);
  }
  std::unique_lock<std::mutex> lock(mu_);
  // A request not yet applied is replaced; its folder is closed here.
  ScopedHandle replaced = std::move(requested_folder_);
  requested_folder_ = std::move(handle);
  requested_start_ = std::string(mask.start);
  on_change_ = std::move(on_change);
  watch_on_ = true;
  const unsigned generation = ++watch_generation_;
  if (OnLoopThread()) {
    lock.unlock();
    ApplyWatch();
    lock.lock();
    return watch_applied_generation_ != generation ? kOk
                                                   : watch_applied_error_;
  }
  lock.unlock();
  Wake(kApplyMessage);
  lock.lock();
  // As StartTimer: the outcome of the first read is waited for while the
  // loop runs; a loop that starts later issues it then.
  armed_.wait(lock, [&] {
    return !running_ || quit_ || watch_generation_ != generation ||
           watch_applied_generation_ == generation;
  });
  return watch_applied_generation_ != generation ? kOk : watch_applied_error_;
}

void MainLoop::Impl::StopWatch() {
  ScopedHandle dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // From here on no on_change starts: it is looked at under the lock.
    watch_on_ = false;
    on_change_ = nullptr;
    dropped = std::move(requested_folder_);
    ++watch_generation_;
  }
  if (OnLoopThread()) {
    ApplyWatch();
  } else {
    Wake(kApplyMessage);
  }
}

void MainLoop::Impl::ApplyWatch() {
  ScopedHandle folder;
  std::string start;
  unsigned generation;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (watch_applied_generation_ == watch_generation_) return;
    generation = watch_generation_;
    folder = std::move(requested_folder_);
    start = requested_start_;
  }
  EndWatchInEffect();
  ErrorCode error;
  if (folder.is_valid()) {
    watch_folder_ = std::move(folder);
    watch_start_ = std::move(start);
    watch_effect_generation_ = generation;
    error = ReadWatch();
    if (!error.ok()) watch_folder_.Close();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    watch_applied_generation_ = generation;
    watch_applied_error_ = error;
    if (!error.ok() && watch_generation_ == generation) {
      watch_on_ = false;
      on_change_ = nullptr;
    }
  }
  armed_.notify_all();
}

ErrorCode MainLoop::Impl::ReadWatch() {
  if (!watch_event_.is_valid()) {
    watch_event_ = ScopedHandle(CreateEventA(/*lpEventAttributes=*/nullptr,
                                             /*bManualReset=*/TRUE,
                                             /*bInitialState=*/FALSE,
                                             /*lpName=*/nullptr));
    if (!watch_event_.is_valid()) return LastError();
  }
  if (watch_buffer_.empty()) {
    watch_buffer_.resize(kWatchBufferBytes / sizeof(DWORD));
  }
  ResetEvent(watch_event_.get());
  watch_overlapped_ = {};
  watch_overlapped_.hEvent = watch_event_.get();
  if (!ReadDirectoryChangesW(watch_folder_.get(), watch_buffer_.data(),
                             kWatchBufferBytes, /*bWatchSubtree=*/FALSE,
                             kWatchFilter, /*lpBytesReturned=*/nullptr,
                             &watch_overlapped_,
                             /*lpCompletionRoutine=*/nullptr)) {
    return LastError();
  }
  watch_reading_ = true;
  return kOk;
}

void MainLoop::Impl::EndWatchInEffect() {
  if (watch_reading_) {
    // The buffer and the OVERLAPPED stay in use until the cancelled read
    // has completed.
    CancelIoEx(watch_folder_.get(), &watch_overlapped_);
    DWORD bytes = 0;
    GetOverlappedResult(watch_folder_.get(), &watch_overlapped_, &bytes,
                        /*bWait=*/TRUE);
    watch_reading_ = false;
  }
  watch_folder_.Close();
}

void MainLoop::Impl::OnWatchCompleted() {
  DWORD bytes = 0;
  bool changed = false;
  bool ended = false;
  if (GetOverlappedResult(watch_folder_.get(), &watch_overlapped_, &bytes,
                          /*bWait=*/FALSE)) {
    // No bytes: the system's record of changes overflowed and was dropped.
    changed = bytes == 0;
    const char* const base = reinterpret_cast<const char*>(watch_buffer_.data());
    std::size_t offset = 0;
    while (!changed && bytes > 0 && offset < bytes) {
      const auto& record =
          *reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
      if ((record.Action == FILE_ACTION_ADDED ||
           record.Action == FILE_ACTION_MODIFIED ||
           record.Action == FILE_ACTION_RENAMED_NEW_NAME) &&
          MatchesSpoolMask(AnsiName(record), watch_start_)) {
        changed = true;
      }
      if (record.NextEntryOffset == 0) break;
      offset += record.NextEntryOffset;
    }
  } else {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return;
    // ERROR_NOTIFY_ENUM_DIR: too many changes to tell; anything else (the
    // folder went away) ends the watch.
    changed = error == ERROR_NOTIFY_ENUM_DIR;
    ended = !changed;
  }
  watch_reading_ = false;
  // The next read is under way before the cycle runs, so that changes made
  // meanwhile are kept for it.
  if (!ended && !ReadWatch().ok()) ended = true;
  std::function<void()> on_change;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const bool current = watch_on_ && watch_generation_ == watch_effect_generation_;
    if (ended && current) {
      watch_on_ = false;
      on_change_ = nullptr;
    }
    if (changed && current) on_change = on_change_;
  }
  if (ended) watch_folder_.Close();
  if (on_change) Guarded(on_change);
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
void MainLoop::SetAlarm(std::chrono::milliseconds delay,
                        std::function<void()> alarm) {
  impl_->SetAlarm(delay, std::move(alarm));
}
void MainLoop::CancelAlarm() { impl_->CancelAlarm(); }
ErrorCode MainLoop::StartWatch(const std::string& prefix,
                               std::function<void()> on_change) {
  return impl_->StartWatch(prefix, std::move(on_change));
}
void MainLoop::StopWatch() { impl_->StopWatch(); }

}  // namespace morvane::platform
