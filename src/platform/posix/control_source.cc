#include "platform/control_source.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/service_manager.h"

namespace morvane::platform {
namespace {

// The signals are blocked rather than caught: signalfd hands them to the
// dispatcher thread as ordinary reads, so no code runs in signal context.
class SignalControlSource : public ControlSource {
 public:
  SignalControlSource() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP, SIGPWR}) {
      sigaddset(&signals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
  }

  ~SignalControlSource() override {
    // The signals stay blocked: unblocking one that is still pending would
    // end the process with the signal's default action.
    if (signal_fd_ >= 0) close(signal_fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  std::uint32_t Wait() override {
    for (;;) {
      pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return 0;
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        if (read(wake_fd_, &count, sizeof count) < 0) {
          // Another reader emptied it; nothing to do.
        }
        return 0;
      }
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info;
        if (read(signal_fd_, &info, sizeof info) != sizeof info) continue;
        if (std::uint32_t code = ControlFor(static_cast<int>(info.ssi_signo))) {
          return code;
        }
      }
    }
  }

  void Wake() override {
    const std::uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
      // Only a full counter fails, and then a wake is already pending.
    }
  }

 private:
  static std::uint32_t ControlFor(int signal) {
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

  int signal_fd_ = -1;
  int wake_fd_ = -1;
};

}  // namespace

std::unique_ptr<ControlSource> NewControlSource() {
  return std::make_unique<SignalControlSource>();
}

}  // namespace morvane::platform
