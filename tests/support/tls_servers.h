// The loopback TLS echo servers of tests/support/tls_servers.py (ctest
// starts them as a fixture, outside Wine for the Windows programs too), the
// test CA's files beside them, and a loopback socket as a TLS transport.
// Any test thread may use them; a SocketTransport belongs to one thread.
#ifndef MORVANE_TESTS_SUPPORT_TLS_SERVERS_H_
#define MORVANE_TESTS_SUPPORT_TLS_SERVERS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/socket.h"
#include "platform/tls.h"

namespace morvane::testing {

// The servers' folder, with its final separator, as this program sees it:
// ca.pem (the test CA), leaf.csr (a PEM file without a certificate),
// bundle.pem (other PEM blocks first, more than 16 KiB, then the test CA).
std::string TlsServersFolder();

// The port of the named server ("localhost", "ip", "untrusted", "expired",
// "notyet", "tls11", "reuse", "http", "kept", "forged" on 127.0.0.1;
// "http6", whose certificate names ::1 too, and "ip6", whose certificate
// names 127.0.0.1 alone, on ::1); 0 when the servers are not running.
std::uint16_t TlsServerPort(const std::string& name);

// A TCP connection to 127.0.0.1:port for a TLS session to run over.
class SocketTransport final : public platform::ByteStream {
 public:
  explicit SocketTransport(std::uint16_t port);
  // kOk or the Windows Sockets number of the failed open or connect.
  ErrorCode connect_error() const { return connect_error_; }

  ErrorCode Send(std::span<const std::string_view> pieces,
                 int timeout_ms) override;
  Result<platform::Received> Receive(std::span<char> buffer,
                                     int timeout_ms) override;

 private:
  platform::AbortLatch abort_;
  std::optional<platform::TcpSocket> socket_;
  ErrorCode connect_error_;
};

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_TLS_SERVERS_H_
