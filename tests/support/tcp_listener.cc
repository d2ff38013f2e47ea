/*
 * Opens a loopback listening socket for test servers and accepts from it, keeping the system
 * differences to three helpers: the last error as a WSA-style code, which accept errors call for
 * another wait, and the accept call itself. Listen binds port 0 or the given port, reads back the
 * bound port, and ties a readiness event to the socket; Accept waits on it, cut short by the abort
 * latch, and wraps each accepted socket as a TcpSocket sharing that latch.
 */
#include "tcp_listener.h"

// The calls that only a listener makes differ between the systems in their
// spelling only (headers, argument types, the error variable).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/posix/errno_map.h"
#endif

#include "platform/socket_os.h"

namespace morvane::testing {
namespace {

#ifdef _WIN32
using AddressLength = int;
using OptionValue = const char*;
ErrorCode LastError() {
  return ErrorCode(static_cast<std::uint32_t>(WSAGetLastError()));
}
bool AcceptCanRetry(ErrorCode error) {
  // A connection that vanished before accept, or no connection ready after all, sends Accept back
  // to its wait instead of failing.
  return error.code() == WSAEWOULDBLOCK || error.code() == WSAECONNRESET;
}
platform::NativeSocket AcceptOne(platform::NativeSocket listener) {
  return static_cast<platform::NativeSocket>(
      accept(static_cast<SOCKET>(listener), nullptr, nullptr));
}
#else
using AddressLength = socklen_t;
using OptionValue = const void*;
ErrorCode LastError() { return ErrorCode(platform::WsaErrorFromErrno(errno)); }
bool AcceptCanRetry(ErrorCode error) {
  return error.code() == platform::kWsaWouldBlock ||
         error.code() == platform::kWsaInterrupted ||
         error.code() == platform::kWsaConnectionAborted;
}
platform::NativeSocket AcceptOne(platform::NativeSocket listener) {
  // accept4 makes the new socket nonblocking and close-on-exec in the same call.
  return accept4(static_cast<int>(listener), nullptr, nullptr,
                 SOCK_NONBLOCK | SOCK_CLOEXEC);
}
#endif

}  // namespace

Result<TcpListener> TcpListener::Listen(std::uint16_t port,
                                        const platform::AbortLatch& abort,
                                        int backlog,
                                        IpAddress::Family family) {
  Result<platform::ScopedSocket> socket = platform::os::NewStreamSocket(family);
  if (!socket.ok()) return socket.error();
  const auto s = socket->get();
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<OptionValue>(&one),
             sizeof(one));
  // Both literals are fixed, so the parse result is taken as present.
  const IpAddress loopback = *ParseIpLiteral(
      family == IpAddress::Family::kIpv6 ? "::1" : "127.0.0.1");
  platform::os::SocketAddress at =
      platform::os::SocketAddressOf(loopback, port);
  // getsockname needs the buffer's size and writes back the bound address, from which the real
  // port of a port-0 bind is read.
  AddressLength length = sizeof(at.bytes);
  if (bind(s, reinterpret_cast<sockaddr*>(at.bytes), at.length) != 0 ||
      listen(s, backlog) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(at.bytes), &length) != 0) {
    return LastError();
  }
  Result<platform::ReadyEvent> ready = platform::ReadyEvent::For(s);
  if (!ready.ok()) return ready.error();
  return TcpListener(std::move(socket.value()), std::move(ready.value()), abort,
                     platform::os::PortOf(at));
}

Result<platform::TcpSocket> TcpListener::Accept() {
  for (;;) {
    Result<platform::os::Waited> waited =
        platform::os::Wait(socket_.get(), ready_,
                           platform::os::Readiness::kReadable, *abort_, -1);
    // The latch's abort comes back here as an error and ends Accept.
    if (!waited.ok()) return waited.error();
    platform::ScopedSocket accepted(AcceptOne(socket_.get()));
    if (!accepted.is_valid()) {
      ErrorCode error = LastError();
      if (AcceptCanRetry(error)) continue;
      return error;
    }
    platform::os::SetNoDelay(accepted.get());
    return platform::TcpSocket::Adopt(std::move(accepted), *abort_);
  }
}

void ResetConnection(platform::TcpSocket& socket) {
  if (!socket.is_open()) return;
  // Linger on with a zero time makes Close drop unsent data and end the connection with a reset
  // instead of an orderly end.
  linger hard{};
  hard.l_onoff = 1;
  hard.l_linger = 0;
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_LINGER,
             reinterpret_cast<OptionValue>(&hard), sizeof(hard));
  socket.Close();
}

}  // namespace morvane::testing
