// A listening socket on loopback (127.0.0.1 or ::1) for the loopback servers of tests and
// benchmarks, and the reset that ends a connection abruptly. Production code
// never listens, so this lives beside the tests. The owner thread accepts;
// another thread ends Accept() and the accepted sockets' waits through the
// AbortLatch given to Listen().
#ifndef MORVANE_TESTS_SUPPORT_TCP_LISTENER_H_
#define MORVANE_TESTS_SUPPORT_TCP_LISTENER_H_

#include <cstdint>

#include "base/error_code.h"
#include "platform/socket.h"

namespace morvane::testing {

class TcpListener final {
 public:
  // Listens on 127.0.0.1 (or ::1 for kIpv6) and `port` (0: any free
  // port). A backlog of 0 lets tests fill the queue so that a further
  // connection attempt stays in progress. `abort` must outlive the listener
  // and what it accepts.
  static Result<TcpListener> Listen(
      std::uint16_t port, const platform::AbortLatch& abort,
      int backlog = 128,
      IpAddress::Family family = IpAddress::Family::kIpv4);

  TcpListener(TcpListener&&) = default;
  TcpListener& operator=(TcpListener&&) = default;

  std::uint16_t Port() const { return port_; }
  // The next connection; kWsaConnectionAborted once the latch is set.
  Result<platform::TcpSocket> Accept();

 private:
  TcpListener(platform::ScopedSocket socket, platform::ReadyEvent ready,
              const platform::AbortLatch& abort, std::uint16_t port)
      : ready_(std::move(ready)),
        socket_(std::move(socket)),
        abort_(&abort),
        port_(port) {}

  platform::ReadyEvent ready_;
  platform::ScopedSocket socket_;
  const platform::AbortLatch* abort_;
  std::uint16_t port_;
};

// Ends the connection with a reset instead of an orderly close, and closes
// the socket.
void ResetConnection(platform::TcpSocket& socket);

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_TCP_LISTENER_H_
