#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/host_address.h"

namespace morvane::platform {
namespace {

// Winsock has no descriptor that another thread can signal inside select(),
// so waits run in short slices and look at the abort flag between them. A
// post waits like this only while a request is in flight; an idle service
// makes no such waits.
constexpr int kSliceMs = 50;

std::uint32_t StartWinsock() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data;
    result = WSAStartup(MAKEWORD(2, 2), &data);
  });
  return static_cast<std::uint32_t>(result);
}

std::uint32_t LastSocketError() {
  return static_cast<std::uint32_t>(WSAGetLastError());
}

void SetNonBlocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

// Waits until `s` is readable (or writable, or a connection attempt has
// ended) in slices; 0 when ready, kWsaTimedOut when timeout_ms (>= 0) ran
// out, kWsaConnectionAborted once `aborted` is set.
std::uint32_t WaitReady(SOCKET s, bool for_write, int timeout_ms,
                        const std::atomic<bool>& aborted) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (aborted.load()) return kWsaConnectionAborted;
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);  // a failed connection attempt shows here
    timeval slice{0, kSliceMs * 1000};
    int count = select(0, for_write ? nullptr : &ready,
                       for_write ? &ready : nullptr, &failed, &slice);
    if (aborted.load()) return kWsaConnectionAborted;
    if (count == SOCKET_ERROR) return LastSocketError();
    if (count > 0) return 0;
    if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) {
      return kWsaTimedOut;
    }
  }
}

class WinTcpSocket : public TcpSocket {
 public:
  explicit WinTcpSocket(SOCKET s) : socket_(s) {}
  ~WinTcpSocket() override { Close(); }

  std::uint32_t Connect(Ipv4Address address, std::uint16_t port) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address.network_order;
    if (aborted_.load()) return kWsaConnectionAborted;
    if (connect(socket_, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
        0) {
      return 0;
    }
    std::uint32_t error = LastSocketError();
    if (error != WSAEWOULDBLOCK) return error;
    error = WaitReady(socket_, /*for_write=*/true, -1, aborted_);
    if (error != 0) return error;
    int so_error = 0;
    int length = sizeof(so_error);
    if (getsockopt(socket_, SOL_SOCKET, SO_ERROR,
                   reinterpret_cast<char*>(&so_error), &length) != 0) {
      return LastSocketError();
    }
    if (so_error != 0) return static_cast<std::uint32_t>(so_error);
    BOOL one = TRUE;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&one), sizeof(one));
    return 0;
  }

  std::uint32_t Send(const std::string_view* pieces,
                     std::size_t count) override {
    std::vector<WSABUF> buffers;
    for (std::size_t i = 0; i < count; ++i) {
      if (pieces[i].empty()) continue;
      WSABUF buffer;
      buffer.len = static_cast<ULONG>(pieces[i].size());
      buffer.buf = const_cast<char*>(pieces[i].data());
      buffers.push_back(buffer);
    }
    std::size_t first = 0;
    while (first < buffers.size()) {
      if (aborted_.load()) return kWsaConnectionAborted;
      DWORD sent = 0;
      if (WSASend(socket_, buffers.data() + first,
                  static_cast<DWORD>(buffers.size() - first), &sent, 0, nullptr,
                  nullptr) == SOCKET_ERROR) {
        std::uint32_t error = LastSocketError();
        if (error != WSAEWOULDBLOCK) return error;
        error = WaitReady(socket_, /*for_write=*/true, -1, aborted_);
        if (error != 0) return error;
        continue;
      }
      std::size_t left = sent;
      while (first < buffers.size() && left >= buffers[first].len) {
        left -= buffers[first].len;
        ++first;
      }
      if (left > 0) {
        buffers[first].buf += left;
        buffers[first].len -= static_cast<ULONG>(left);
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
      int got = recv(socket_, buffer, static_cast<int>(capacity), 0);
      if (got > 0) {
        result.kind = ReceiveResult::Kind::kData;
        result.size = static_cast<std::size_t>(got);
        return result;
      }
      if (got == 0) {
        if (aborted_.load()) {
          result.error = kWsaConnectionAborted;
        } else {
          result.kind = ReceiveResult::Kind::kClosed;
        }
        return result;
      }
      std::uint32_t error = LastSocketError();
      if (error != WSAEWOULDBLOCK) {
        result.error = error;
        return result;
      }
      error = WaitReady(socket_, /*for_write=*/false, timeout_ms, aborted_);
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
    if (socket_ != INVALID_SOCKET) shutdown(socket_, SD_SEND);
  }

  void Abort() override {
    aborted_.store(true);
    shutdown(socket_, SD_BOTH);
  }

  void Reset() override {
    if (socket_ == INVALID_SOCKET) return;
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    setsockopt(socket_, SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&hard), sizeof(hard));
    Close();
  }

  void Close() override {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_;
  std::atomic<bool> aborted_{false};
};

class WinTcpListener : public TcpListener {
 public:
  WinTcpListener(SOCKET s, std::uint16_t port) : socket_(s), port_(port) {}
  ~WinTcpListener() override { closesocket(socket_); }

  std::uint16_t Port() const override { return port_; }

  std::unique_ptr<TcpSocket> Accept(std::uint32_t* error) override {
    for (;;) {
      std::uint32_t waited =
          WaitReady(socket_, /*for_write=*/false, -1, aborted_);
      if (waited != 0) {
        *error = waited;
        return nullptr;
      }
      SOCKET s = accept(socket_, nullptr, nullptr);
      if (s == INVALID_SOCKET) {
        std::uint32_t code = LastSocketError();
        if (code == WSAEWOULDBLOCK || code == WSAECONNRESET) continue;
        *error = code;
        return nullptr;
      }
      SetNonBlocking(s);
      BOOL one = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY,
                 reinterpret_cast<const char*>(&one), sizeof(one));
      return std::make_unique<WinTcpSocket>(s);
    }
  }

  void Abort() override { aborted_.store(true); }

 private:
  SOCKET socket_;
  std::uint16_t port_;
  std::atomic<bool> aborted_{false};
};

}  // namespace

std::uint32_t ResolveIpv4(const std::string& host, Ipv4Address* address) {
  std::uint32_t started = StartWinsock();
  if (started != 0) return started;
  std::uint32_t literal = 0;
  if (LiteralIpv4(host, &literal)) {
    address->network_order = htonl(literal);
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // getaddrinfo reports Windows Sockets numbers (11001 and so on) itself.
  int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0) return static_cast<std::uint32_t>(status);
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

namespace {

// A new TCP socket, Winsock started first; INVALID_SOCKET with the error.
SOCKET NewTcpSocket(std::uint32_t* error) {
  std::uint32_t started = StartWinsock();
  if (started != 0) {
    *error = started;
    return INVALID_SOCKET;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) *error = LastSocketError();
  return s;
}

}  // namespace

std::unique_ptr<TcpSocket> TcpSocket::Create(std::uint32_t* error) {
  SOCKET s = NewTcpSocket(error);
  if (s == INVALID_SOCKET) return nullptr;
  SetNonBlocking(s);
  return std::make_unique<WinTcpSocket>(s);
}

std::unique_ptr<TcpListener> TcpListener::Listen(std::uint16_t port,
                                                 std::uint32_t* error,
                                                 int backlog) {
  SOCKET s = NewTcpSocket(error);
  if (s == INVALID_SOCKET) return nullptr;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(at);
  if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 ||
      listen(s, backlog) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    *error = LastSocketError();
    closesocket(s);
    return nullptr;
  }
  SetNonBlocking(s);
  return std::make_unique<WinTcpListener>(s, ntohs(at.sin_port));
}

}  // namespace morvane::platform
