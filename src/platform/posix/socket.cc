#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/host_address.h"

namespace morvane::platform {
namespace {

// The one place where errno values of socket calls become Windows Sockets
// numbers. Values without a counterpart become WSASYSCALLFAILURE (10107),
// which has no text in the message table, rather than a number that would
// name a wrong cause.
std::uint32_t WsaErrorFromErrno(int error) {
  switch (error) {
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    case EACCES:
    case EPERM:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
    case ENFILE:
      return 10024;
    case EWOULDBLOCK:
      return 10035;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return kWsaNetworkUnreachable;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return kWsaConnectionAborted;
    case ECONNRESET:
      return kWsaConnectionReset;
    case ENOBUFS:
    case ENOMEM:
      return kWsaNoBufferSpace;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case EPIPE:
    case ESHUTDOWN:
      return kWsaShutdown;
    case ETOOMANYREFS:
      return 10059;
    case ETIMEDOUT:
      return kWsaTimedOut;
    case ECONNREFUSED:
      return kWsaConnectionRefused;
    case ELOOP:
      return 10062;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return kWsaHostUnreachable;
    case ENOTEMPTY:
      return 10066;
    default:
      return 10107;
  }
}

std::uint32_t WsaErrorFromLookup(int error) {
  switch (error) {
    case EAI_NONAME:
      return kWsaHostNotFound;
    case EAI_AGAIN:
      return kWsaTryAgain;
    case EAI_FAIL:
      return kWsaNoRecovery;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return kWsaNoData;
    case EAI_MEMORY:
      return kWsaNoBufferSpace;
    case EAI_SYSTEM:
      return WsaErrorFromErrno(errno);
    default:
      return kWsaNoRecovery;
  }
}

// Every socket is non-blocking and every wait is a poll() on the socket and
// an eventfd, so that Abort() from another thread ends a wait of any kind,
// a connection attempt included, without closing a descriptor under it.
class PosixTcpSocket : public TcpSocket {
 public:
  PosixTcpSocket(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
  ~PosixTcpSocket() override { Close(); }

  std::uint32_t Connect(Ipv4Address address, std::uint16_t port) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address.network_order;
    if (aborted_.load()) return kWsaConnectionAborted;
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) {
      return 0;
    }
    if (errno != EINPROGRESS) return WsaErrorFromErrno(errno);
    std::uint32_t error = Wait(POLLOUT, -1);
    if (error != 0) return error;
    int so_error = 0;
    socklen_t length = sizeof(so_error);
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &so_error, &length) != 0) {
      return WsaErrorFromErrno(errno);
    }
    if (so_error != 0) return WsaErrorFromErrno(so_error);
    // The requests are already gathered into few large writes; Nagle's
    // delay would only hold back the last small one.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return 0;
  }

  std::uint32_t Send(const std::string_view* pieces,
                     std::size_t count) override {
    std::vector<iovec> vectors;
    vectors.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (pieces[i].empty()) continue;
      vectors.push_back(
          iovec{const_cast<char*>(pieces[i].data()), pieces[i].size()});
    }
    std::size_t first = 0;
    while (first < vectors.size()) {
      if (aborted_.load()) return kWsaConnectionAborted;
      msghdr message{};
      message.msg_iov = vectors.data() + first;
      message.msg_iovlen = vectors.size() - first;
      ssize_t sent = sendmsg(fd_, &message, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          std::uint32_t error = Wait(POLLOUT, -1);
          if (error != 0) return error;
          continue;
        }
        return WsaErrorFromErrno(errno);
      }
      auto left = static_cast<std::size_t>(sent);
      while (first < vectors.size() && left >= vectors[first].iov_len) {
        left -= vectors[first].iov_len;
        ++first;
      }
      if (left > 0) {
        vectors[first].iov_base =
            static_cast<char*>(vectors[first].iov_base) + left;
        vectors[first].iov_len -= left;
      }
    }
    return 0;
  }

  ReceiveResult Receive(char* buffer, std::size_t capacity,
                        int timeout_ms) override {
    ReceiveResult result;
    for (;;) {
      if (aborted_.load()) {
        result.error = kWsaConnectionAborted;
        return result;
      }
      ssize_t got = recv(fd_, buffer, capacity, 0);
      if (got > 0) {
        result.kind = ReceiveResult::Kind::kData;
        result.size = static_cast<std::size_t>(got);
        return result;
      }
      if (got == 0) {
        // A shutdown by Abort() also reads as the end of the stream.
        if (aborted_.load()) {
          result.error = kWsaConnectionAborted;
        } else {
          result.kind = ReceiveResult::Kind::kClosed;
        }
        return result;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        result.error = WsaErrorFromErrno(errno);
        return result;
      }
      std::uint32_t error = Wait(POLLIN, timeout_ms);
      if (error == kWsaTimedOut && timeout_ms >= 0) {
        result.kind = ReceiveResult::Kind::kTimedOut;
        return result;
      }
      if (error != 0) {
        result.error = error;
        return result;
      }
    }
  }

  void ShutdownSend() override {
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
  }

  void Abort() override {
    aborted_.store(true);
    shutdown(fd_, SHUT_RDWR);
    std::uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof(one));
    (void)ignored;
  }

  void Reset() override {
    if (fd_ < 0) return;
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    Close();
  }

  void Close() override {
    if (fd_ >= 0) close(fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
    fd_ = -1;
    wake_fd_ = -1;
  }

 private:
  // 0 when `events` is ready (or the socket has an error to report by the
  // next call), kWsaTimedOut when the time ran out, kWsaConnectionAborted
  // after Abort().
  std::uint32_t Wait(short events, int timeout_ms) {
    for (;;) {
      pollfd fds[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
      int ready = poll(fds, 2, timeout_ms);
      if (aborted_.load()) return kWsaConnectionAborted;
      if (ready < 0) {
        if (errno == EINTR) continue;
        return WsaErrorFromErrno(errno);
      }
      if (ready == 0) return kWsaTimedOut;
      return 0;
    }
  }

  int fd_;
  int wake_fd_;
  std::atomic<bool> aborted_{false};
};

class PosixTcpListener : public TcpListener {
 public:
  PosixTcpListener(int fd, int wake_fd, std::uint16_t port)
      : fd_(fd), wake_fd_(wake_fd), port_(port) {}
  ~PosixTcpListener() override {
    close(fd_);
    close(wake_fd_);
  }

  std::uint16_t Port() const override { return port_; }

  std::unique_ptr<TcpSocket> Accept(std::uint32_t* error) override {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      int ready = poll(fds, 2, -1);
      if (aborted_.load()) {
        *error = kWsaConnectionAborted;
        return nullptr;
      }
      if (ready < 0 && errno != EINTR) {
        *error = WsaErrorFromErrno(errno);
        return nullptr;
      }
      int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
            errno == ECONNABORTED) {
          continue;
        }
        *error = WsaErrorFromErrno(errno);
        return nullptr;
      }
      int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake < 0) {
        *error = WsaErrorFromErrno(errno);
        close(fd);
        return nullptr;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      return std::make_unique<PosixTcpSocket>(fd, wake);
    }
  }

  void Abort() override {
    aborted_.store(true);
    std::uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof(one));
    (void)ignored;
  }

 private:
  int fd_;
  int wake_fd_;
  std::uint16_t port_;
  std::atomic<bool> aborted_{false};
};

}  // namespace

std::uint32_t ResolveIpv4(const std::string& host, Ipv4Address* address) {
  std::uint32_t literal = 0;
  if (LiteralIpv4(host, &literal)) {
    address->network_order = htonl(literal);
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0) return WsaErrorFromLookup(status);
  std::uint32_t error = kWsaNoData;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      address->network_order =
          reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
      error = 0;
      break;
    }
  }
  freeaddrinfo(found);
  return error;
}

std::unique_ptr<TcpSocket> TcpSocket::Create(std::uint32_t* error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = WsaErrorFromErrno(errno);
    return nullptr;
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    *error = WsaErrorFromErrno(errno);
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixTcpSocket>(fd, wake);
}

std::unique_ptr<TcpListener> TcpListener::Listen(std::uint16_t port,
                                                 std::uint32_t* error,
                                                 int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = WsaErrorFromErrno(errno);
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(at);
  int wake = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0 ||
      (wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
    *error = WsaErrorFromErrno(errno);
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixTcpListener>(fd, wake, ntohs(at.sin_port));
}

}  // namespace morvane::platform
