// The main thread's loop on Linux: one ppoll on an eventfd that other
// threads write to wake it, and on the inotify descriptor of the folder
// watch, with the timer's or the alarm's due time as its timeout. An idle
// loop sleeps in that one call until something is due. Run on the thread
// that made the loop; the rest from any thread.
#include "platform/main_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/posix/errno_map.h"
#include "platform/posix/scoped_fd.h"
#include "platform/spool_mask.h"
#include "platform/system_error.h"

namespace morvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWatchedChanges = IN_CLOSE_WRITE | IN_MOVED_TO;
// Without a wake-up descriptor (none could be had) the loop still sees
// what other threads ask for, this much later at most.
constexpr std::chrono::milliseconds kWakeFallback(50);

// inotify reports its own limits with errnos that mean something else for
// files: ENOSPC is the limit on watches, not a full disk.
std::uint32_t WatchErrorFromErrno(int error) {
  switch (error) {
    case ENOSPC:
      return kErrorNoSystemResources;
    case ENOENT:
      return kErrorPathNotFound;
    case ENOTDIR:
      return kErrorDirectory;
    default:
      return WindowsErrorFromErrno(error);
  }
}

timespec TimespecOf(Clock::duration left) {
  if (left < Clock::duration::zero()) left = Clock::duration::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
  timespec result{};
  result.tv_sec = static_cast<time_t>(seconds.count());
  result.tv_nsec = static_cast<long>(nanoseconds.count());
  return result;
}

}  // namespace

// One mutex guards what the loop is asked to do; the loop thread reads it,
// waits without the lock, and runs each callback without the lock.
class MainLoop::Impl {
 public:
  Impl()
      : loop_thread_(std::this_thread::get_id()),
        wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

  void Run();
  void Quit();
  void StartTimer(std::uint32_t period_ms, std::function<void()> tick);
  void StopTimer();
  void SetAlarm(std::chrono::milliseconds delay, std::function<void()> alarm);
  void CancelAlarm();
  ErrorCode StartWatch(const std::string& prefix,
                       std::function<void()> on_change);
  void StopWatch();

 private:
  // Ends Run's wait. Calls from the loop's own thread need none: the loop
  // looks at its state again before it waits.
  void Wake();
  void EndWatchLocked();
  // Loop thread, lock held: the tick, once due.
  void RunTick(std::unique_lock<std::mutex>& lock);
  // Loop thread, without the lock: waits until something may be due, and
  // reads what the watch has queued into watch_buffer_. Returns the bytes
  // read, 0 for none.
  std::size_t Wait(std::optional<Clock::time_point> until, int watch_fd);
  // Loop thread, lock held: whether the events read into watch_buffer_
  // hold a change of the watched listing.
  bool TakeWatchEventsLocked(std::size_t size);

  const std::thread::id loop_thread_;
  const ScopedFd wake_;

  std::mutex mu_;
  bool quit_ = false;

  bool timer_on_ = false;
  unsigned generation_ = 0;  // of the timer: changes with every start, stop
  Clock::duration period_{};
  Clock::time_point due_{};
  std::function<void()> tick_;

  bool alarm_on_ = false;
  Clock::time_point alarm_due_{};
  std::function<void()> alarm_;

  // The inotify descriptor, made at the first watch and kept for the
  // loop's life, so that the loop never waits on one that another thread
  // closed; a watch ends by removing its watch descriptor, and events of an
  // earlier one are told apart by it.
  ScopedFd inotify_;
  int watch_descriptor_ = -1;  // -1: no watch
  std::string watch_start_;
  std::function<void()> on_change_;

  // Loop thread only.
  alignas(inotify_event) char watch_buffer_[64 * 1024];
};

void MainLoop::Impl::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!quit_) {
    const Clock::time_point now = Clock::now();
    if (timer_on_ && now >= due_) {
      RunTick(lock);
      continue;
    }
    if (alarm_on_ && now >= alarm_due_) {
      alarm_on_ = false;
      std::function<void()> alarm = std::move(alarm_);
      alarm_ = nullptr;
      lock.unlock();
      alarm();
      lock.lock();
      continue;
    }
    std::optional<Clock::time_point> until;
    if (timer_on_) until = due_;
    if (alarm_on_ && (!until || alarm_due_ < *until)) until = alarm_due_;
    const int watch_fd = watch_descriptor_ >= 0 ? inotify_.get() : -1;
    lock.unlock();
    const std::size_t read = Wait(until, watch_fd);
    lock.lock();
    // Events are matched against the watch as it is now: those of a watch
    // stopped or replaced meanwhile are passed over.
    if (read > 0 && TakeWatchEventsLocked(read) && on_change_) {
      std::function<void()> on_change = on_change_;
      lock.unlock();
      on_change();
      lock.lock();
    }
  }
  quit_ = false;  // a Quit is used up by the Run it ends
}

std::size_t MainLoop::Impl::Wait(std::optional<Clock::time_point> until,
                                 int watch_fd) {
  if (!wake_.is_valid()) {
    const Clock::time_point fallback = Clock::now() + kWakeFallback;
    if (!until || fallback < *until) until = fallback;
  }
  pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {watch_fd, POLLIN, 0}};
  timespec timeout{};
  if (until) timeout = TimespecOf(*until - Clock::now());
  const int ready = ppoll(fds, 2, until ? &timeout : nullptr, nullptr);
  if (ready <= 0) return 0;  // due, or a signal: look again
  if (fds[0].revents & POLLIN) {
    std::uint64_t count = 0;
    static_cast<void>(read(wake_.get(), &count, sizeof count));
  }
  if (watch_fd < 0 || fds[1].revents == 0) return 0;
  // One read per wait, however many events wait, so that a busy folder
  // never holds a tick back.
  const ssize_t size = read(watch_fd, watch_buffer_, sizeof watch_buffer_);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

bool MainLoop::Impl::TakeWatchEventsLocked(std::size_t size) {
  bool changed = false;
  std::size_t offset = 0;
  while (offset + sizeof(inotify_event) <= size) {
    const auto* event =
        reinterpret_cast<const inotify_event*>(watch_buffer_ + offset);
    offset += sizeof(inotify_event) + event->len;
    if (event->mask & IN_Q_OVERFLOW) {
      changed = true;
      continue;
    }
    if (event->wd != watch_descriptor_ || watch_descriptor_ < 0) continue;
    if (event->mask & IN_IGNORED) {
      // The folder went away (or was unmounted): the watch is over.
      watch_descriptor_ = -1;
      on_change_ = nullptr;
      return false;
    }
    if ((event->mask & kWatchedChanges) == 0 || (event->mask & IN_ISDIR) ||
        event->len == 0) {
      continue;
    }
    const std::string_view name(event->name, strnlen(event->name, event->len));
    if (MatchesSpoolMask(name, watch_start_)) changed = true;
  }
  return changed;
}

void MainLoop::Impl::RunTick(std::unique_lock<std::mutex>& lock) {
  std::function<void()> tick = tick_;
  const unsigned generation = generation_;
  lock.unlock();
  tick();
  lock.lock();
  if (timer_on_ && generation == generation_) {
    const Clock::time_point now = Clock::now();
    due_ += period_;
    // Ticks that fell due while this one ran collapse into one, which
    // comes at once; the period counts again from there.
    if (due_ <= now) due_ = now;
  }
}

void MainLoop::Impl::Wake() {
  if (std::this_thread::get_id() == loop_thread_ || !wake_.is_valid()) return;
  const std::uint64_t one = 1;
  static_cast<void>(write(wake_.get(), &one, sizeof one));
}

void MainLoop::Impl::Quit() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  Wake();
}

void MainLoop::Impl::StartTimer(std::uint32_t period_ms,
                                std::function<void()> tick) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    period_ = std::chrono::milliseconds(period_ms == 0 ? 1 : period_ms);
    tick_ = std::move(tick);
    due_ = Clock::now() + period_;
    timer_on_ = true;
    ++generation_;
  }
  Wake();
}

void MainLoop::Impl::StopTimer() {
  std::lock_guard<std::mutex> lock(mu_);
  timer_on_ = false;
  tick_ = nullptr;
  ++generation_;
}

void MainLoop::Impl::SetAlarm(std::chrono::milliseconds delay,
                              std::function<void()> alarm) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    alarm_due_ = Clock::now() + delay;
    alarm_ = std::move(alarm);
    alarm_on_ = true;
  }
  Wake();
}

void MainLoop::Impl::CancelAlarm() {
  std::lock_guard<std::mutex> lock(mu_);
  alarm_on_ = false;
  alarm_ = nullptr;
}

ErrorCode MainLoop::Impl::StartWatch(const std::string& prefix,
                                     std::function<void()> on_change) {
  const SpoolMask mask = SplitSpoolPrefix(prefix, "/");
  const std::string folder =
      mask.folder.empty() ? "." : std::string(mask.folder);
  {
    std::lock_guard<std::mutex> lock(mu_);
    EndWatchLocked();
    if (!inotify_.is_valid()) {
      inotify_ = ScopedFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
      if (!inotify_.is_valid()) return ErrorCode(WatchErrorFromErrno(errno));
    }
    const int descriptor = inotify_add_watch(inotify_.get(), folder.c_str(),
                                             kWatchedChanges | IN_ONLYDIR);
    if (descriptor < 0) return ErrorCode(WatchErrorFromErrno(errno));
    watch_descriptor_ = descriptor;
    watch_start_ = std::string(mask.start);
    on_change_ = std::move(on_change);
  }
  Wake();
  return kOk;
}

void MainLoop::Impl::StopWatch() {
  std::lock_guard<std::mutex> lock(mu_);
  EndWatchLocked();
}

void MainLoop::Impl::EndWatchLocked() {
  if (watch_descriptor_ >= 0) {
    // Its IN_IGNORED event, and any left of it, are read and passed over
    // when the loop next watches.
    inotify_rm_watch(inotify_.get(), watch_descriptor_);
  }
  watch_descriptor_ = -1;
  on_change_ = nullptr;
}

MainLoop::MainLoop() : impl_(std::make_unique<Impl>()) {}
MainLoop::~MainLoop() = default;
void MainLoop::Run() { impl_->Run(); }
void MainLoop::Quit() { impl_->Quit(); }

// This timer can't run out, so the start never fails here.
ErrorCode MainLoop::StartTimer(std::uint32_t period_ms,
                               std::function<void()> tick) {
  impl_->StartTimer(period_ms, std::move(tick));
  return kOk;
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
