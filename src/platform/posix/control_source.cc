#include "platform/control_source.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/scoped_fd.h"
#include "platform/service_manager.h"

namespace morvane::platform {
namespace {

std::uint32_t ControlFor(int signal) {
  switch (signal) {
    case SIGTERM:
    case SIGINT:
      return kServiceControlStop;
    case SIGUSR1:
      return kServiceControlPause;
    case SIGUSR2:
      return kServiceControlContinue;
    case SIGHUP:
      return kServiceControlInterrogate;
    case SIGPWR:
      return kServiceControlShutdown;
  }
  return 0;
}

sigset_t ControlSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP, SIGPWR}) {
    sigaddset(&signals, signal);
  }
  return signals;
}

}  // namespace

// The signals are blocked rather than caught: signalfd hands them to the
// dispatcher thread as ordinary reads, so no code runs in signal context.
// They stay blocked after the source goes: unblocking one that is still
// pending would end the process with the signal's default action.
struct ControlSource::State {
  ScopedFd signal_fd;
  ScopedFd wake_fd;
};

ControlSource::ControlSource() : state_(std::make_unique<State>()) {
  const sigset_t signals = ControlSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  state_->signal_fd = ScopedFd(signalfd(-1, &signals, SFD_CLOEXEC));
  state_->wake_fd = ScopedFd(eventfd(0, EFD_CLOEXEC));
}

ControlSource::~ControlSource() = default;

std::uint32_t ControlSource::Wait() {
  const int signal_fd = state_->signal_fd.get();
  const int wake_fd = state_->wake_fd.get();
  for (;;) {
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      if (read(wake_fd, &count, sizeof count) < 0) {
        // Another reader emptied it; nothing to do.
      }
      return 0;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      if (read(signal_fd, &info, sizeof info) != sizeof info) continue;
      if (std::uint32_t code = ControlFor(static_cast<int>(info.ssi_signo))) {
        return code;
      }
    }
  }
}

void ControlSource::Wake() {
  const std::uint64_t one = 1;
  if (write(state_->wake_fd.get(), &one, sizeof one) < 0) {
    // Only a full counter fails, and then a wake is already pending.
  }
}

}  // namespace morvane::platform
