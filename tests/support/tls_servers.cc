#include "support/tls_servers.h"

#include <fstream>
#include <sstream>

namespace morvane::testing {

std::string TlsServersFolder() { return MORVANE_TLS_SERVERS_DIR "/"; }

std::uint16_t TlsServerPort(const std::string& name) {
  std::ifstream list(TlsServersFolder() + "servers.txt");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string server;
    unsigned port = 0;
    if (fields >> server >> port && server == name) {
      return static_cast<std::uint16_t>(port);
    }
  }
  return 0;
}

SocketTransport::SocketTransport(std::uint16_t port) {
  platform::Ipv4Address address;
  connect_error_ = platform::ResolveIpv4("127.0.0.1", &address);
  if (connect_error_ != 0) return;
  socket_ = platform::TcpSocket::Create(&connect_error_);
  if (socket_) connect_error_ = socket_->Connect(address, port);
}

ErrorCode SocketTransport::Send(const std::string_view* pieces,
                                std::size_t count) {
  return ErrorCode(socket_->Send(pieces, count));
}

platform::ReceiveResult SocketTransport::Receive(char* buffer,
                                                 std::size_t capacity,
                                                 int timeout_ms) {
  return socket_->Receive(buffer, capacity, timeout_ms);
}

}  // namespace morvane::testing
