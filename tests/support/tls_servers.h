// The loopback TLS echo servers of tests/support/tls_servers.py (ctest
// starts them as a fixture, outside Wine for the Windows programs too), the
// test CA's files beside them, and a loopback socket as a TLS transport.
// Any test thread may use them; a SocketTransport belongs to one thread.
#ifndef MORVANE_TESTS_SUPPORT_TLS_SERVERS_H_
#define MORVANE_TESTS_SUPPORT_TLS_SERVERS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket.h"
#include "platform/tls.h"

namespace morvane::testing {

// The servers' folder, with its final separator, as this program sees it:
// ca.pem (the test CA), leaf.csr (a PEM file without a certificate).
std::string TlsServersFolder();

// The port of the named server ("localhost", "ip", "untrusted", "expired",
// "notyet", "tls11"); 0 when the servers are not running.
std::uint16_t TlsServerPort(const std::string& name);

// A TCP connection to 127.0.0.1:port for a TLS session to run over.
class SocketTransport : public platform::TlsTransport {
 public:
  explicit SocketTransport(std::uint16_t port);
  // 0 or the Windows Sockets number of the failed connect.
  std::uint32_t connect_error() const { return connect_error_; }

  ErrorCode Send(const std::string_view* pieces, std::size_t count) override;
  platform::ReceiveResult Receive(char* buffer, std::size_t capacity,
                                  int timeout_ms) override;

 private:
  std::unique_ptr<platform::TcpSocket> socket_;
  std::uint32_t connect_error_ = 0;
};

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_TLS_SERVERS_H_
