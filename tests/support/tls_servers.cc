#include "support/tls_servers.h"

#include <fstream>
#include <sstream>
#include <utility>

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
  Result<platform::TcpSocket> opened = platform::TcpSocket::Open(abort_);
  connect_error_ = opened.error();
  if (!opened.ok()) return;
  socket_.emplace(std::move(opened.value()));
  connect_error_ = socket_->Connect(IpAddress::Ipv4({127, 0, 0, 1}), port);
}

ErrorCode SocketTransport::Send(std::span<const std::string_view> pieces,
                                int timeout_ms) {
  return socket_->Send(pieces, timeout_ms);
}

Result<platform::Received> SocketTransport::Receive(std::span<char> buffer,
                                                    int timeout_ms) {
  return socket_->Receive(buffer, timeout_ms);
}

}  // namespace morvane::testing
