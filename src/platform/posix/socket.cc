// The Linux half of the sockets: non-blocking descriptors, poll() on the
// socket and the AbortLatch's eventfd, errno mapped by errno_map.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/posix/errno_map.h"
#include "platform/socket.h"
#include "platform/socket_os.h"

namespace morvane::platform {
namespace {

ErrorCode LastError() {
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS) {
    return ErrorCode(kWsaWouldBlock);
  }
  return ErrorCode(WsaErrorFromErrno(errno));
}

int Fd(NativeSocket socket) { return static_cast<int>(socket); }

}  // namespace

void ScopedSocket::Close() {
  if (socket_ != kNoSocket) close(Fd(socket_));
  socket_ = kNoSocket;
}

AbortLatch::AbortLatch() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    status_ = ErrorCode(WsaErrorFromErrno(errno));
  } else {
    wake_ = fd;
  }
}

AbortLatch::~AbortLatch() {
  if (wake_ >= 0) close(Fd(wake_));
}

void AbortLatch::Set() {
  set_.store(true, std::memory_order_release);
  // The counter stays above 0 until Reset(), so every later poll() returns
  // at once too.
  std::uint64_t one = 1;
  if (wake_ >= 0) {
    ssize_t ignored = write(Fd(wake_), &one, sizeof(one));
    (void)ignored;
  }
}

void AbortLatch::Reset() {
  set_.store(false, std::memory_order_release);
  std::uint64_t count = 0;
  if (wake_ >= 0) {
    ssize_t ignored = read(Fd(wake_), &count, sizeof(count));
    (void)ignored;
  }
}

Result<ReadyEvent> ReadyEvent::For(NativeSocket /*socket*/) {
  return ReadyEvent();
}

ReadyEvent::~ReadyEvent() = default;

ReadyEvent& ReadyEvent::operator=(ReadyEvent&& other) noexcept {
  event_ = other.event_;
  other.event_ = 0;
  return *this;
}

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

namespace os {

ErrorCode StartSockets() { return kOk; }

std::uint32_t LookupErrorNumber(int status) {
  return WsaErrorFromLookup(status);
}

Result<ScopedSocket> NewStreamSocket(IpAddress::Family family) {
  int fd = socket(FamilyNumber(family),
                  SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return LastError();
  return ScopedSocket(fd);
}

ErrorCode StartConnect(NativeSocket socket, const IpAddress& address,
                       std::uint16_t port) {
  const SocketAddress to = SocketAddressOf(address, port);
  if (connect(Fd(socket), reinterpret_cast<const sockaddr*>(to.bytes),
              static_cast<socklen_t>(to.length)) == 0) {
    return kOk;
  }
  // A connect() broken off by a signal goes on in the background, as one
  // that is in progress does.
  if (errno == EINTR) return ErrorCode(kWsaWouldBlock);
  return LastError();
}

Result<std::size_t> SendSome(NativeSocket socket,
                             std::span<const std::string_view> pieces) {
  std::vector<iovec> vectors;
  vectors.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    vectors.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
  }
  msghdr message{};
  message.msg_iov = vectors.data();
  message.msg_iovlen = vectors.size();
  for (;;) {
    ssize_t sent = sendmsg(Fd(socket), &message, MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno != EINTR) return LastError();
  }
}

Result<std::size_t> SendFileSome(NativeSocket socket, std::intptr_t file,
                                 std::uint64_t offset, std::size_t count) {
  // sendfile has no MSG_NOSIGNAL: where the process has not set SIGPIPE
  // aside (the service does at its start), a broken connection's signal
  // is held back for the call and taken away after it.
  static const bool pipe_signal_ignored = [] {
    struct sigaction action {};
    return sigaction(SIGPIPE, nullptr, &action) == 0 &&
           action.sa_handler == SIG_IGN;
  }();
  sigset_t pipe_only;
  sigset_t before;
  if (!pipe_signal_ignored) {
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  }
  off_t at = static_cast<off_t>(offset);
  ssize_t sent;
  do {
    sent = sendfile(Fd(socket), static_cast<int>(file), &at, count);
  } while (sent < 0 && errno == EINTR);
  const int error = errno;
  if (!pipe_signal_ignored) {
    if (sent < 0 && error == EPIPE) {
      const timespec now{};
      sigtimedwait(&pipe_only, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  if (sent >= 0) return static_cast<std::size_t>(sent);
  // A file whose system can't hand its pages to a socket.
  if (error == EINVAL || error == ENOSYS) {
    return ErrorCode(kWsaOperationNotSupported);
  }
  errno = error;
  return LastError();
}

Result<std::size_t> ReceiveSome(NativeSocket socket, std::span<char> buffer) {
  for (;;) {
    ssize_t got = recv(Fd(socket), buffer.data(), buffer.size(), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return LastError();
  }
}

void ShutdownSend(NativeSocket socket) { shutdown(Fd(socket), SHUT_WR); }

void SetNoDelay(NativeSocket socket) {
  int one = 1;
  setsockopt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

void SetKeepAlive(NativeSocket socket) {
  // Probes after 60 s of silence, every 10 s, 6 unanswered ones end the
  // connection: a dead peer is noticed within about two minutes instead of
  // the system's default of more than two hours.
  int one = 1;
  int idle = 60;
  int interval = 10;
  int count = 6;
  setsockopt(Fd(socket), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
  setsockopt(Fd(socket), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
  setsockopt(Fd(socket), IPPROTO_TCP, TCP_KEEPINTVL, &interval,
             sizeof(interval));
  setsockopt(Fd(socket), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
}

Result<Waited> Wait(NativeSocket socket, const ReadyEvent& /*ready*/,
                    Readiness what, const AbortLatch& abort, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  const short events = what == Readiness::kReadable ? POLLIN : POLLOUT;
  int wait_ms = timeout_ms;
  short revents = 0;
  for (;;) {
    pollfd fds[2] = {{Fd(socket), events, 0},
                     {Fd(abort.wake_handle()), POLLIN, 0}};
    int ready = poll(fds, 2, wait_ms);
    if (abort.is_set()) return ErrorCode(kWsaConnectionAborted);
    if (ready < 0 && errno != EINTR) return LastError();
    // The latch's descriptor alone, with the latch no longer set: it was
    // reset meanwhile, so the wait goes on.
    if (ready > 0 && fds[0].revents != 0) {
      revents = fds[0].revents;
      break;
    }
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (ready == 0 || left.count() <= 0) return Waited::kTimedOut;
      wait_ms = static_cast<int>(left.count());
    }
  }
  // A connection that stands is writable and nothing else; only a failed
  // attempt needs asking why.
  if (what != Readiness::kConnected || (revents & (POLLERR | POLLHUP)) == 0) {
    return Waited::kReady;
  }
  int so_error = 0;
  socklen_t length = sizeof(so_error);
  if (getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &so_error, &length) != 0) {
    return LastError();
  }
  if (so_error != 0) return ErrorCode(WsaErrorFromErrno(so_error));
  return Waited::kReady;
}

}  // namespace os
}  // namespace morvane::platform
