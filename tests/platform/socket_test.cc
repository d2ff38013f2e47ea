// The socket layer on its own, over a loopback connection: the abort latch,
// the receive timeout and the gathered send, alike on both platforms.
#include "platform/socket.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/tcp_listener.h"

namespace morvane::platform {
namespace {

using namespace std::chrono_literals;

constexpr ErrorCode kAborted{kWsaConnectionAborted};

// An on/off option of the socket as the system holds it.
bool OptionOn(const TcpSocket& socket, int level, int name) {
  int value = 0;
#ifdef _WIN32
  int length = sizeof(value);
  const int status =
      getsockopt(static_cast<SOCKET>(socket.native_handle()), level, name,
                 reinterpret_cast<char*>(&value), &length);
#else
  socklen_t length = sizeof(value);
  const int status = getsockopt(static_cast<int>(socket.native_handle()), level,
                                name, &value, &length);
#endif
  EXPECT_EQ(status, 0);
  return value != 0;
}

// A connected pair: `client` opened with `client_abort`, `server` accepted.
class SocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<testing::TcpListener> listener =
        testing::TcpListener::Listen(0, server_abort_);
    ASSERT_TRUE(listener.ok()) << listener.error().code();
    Result<TcpSocket> client = TcpSocket::Open(client_abort_);
    ASSERT_TRUE(client.ok()) << client.error().code();
    client_.emplace(std::move(client.value()));
    auto accepted =
        std::async(std::launch::async, [&] { return listener->Accept(); });
    ASSERT_TRUE(
        client_->Connect(IpAddress::Ipv4({127, 0, 0, 1}), listener->Port())
            .ok());
    Result<TcpSocket> server = accepted.get();
    ASSERT_TRUE(server.ok()) << server.error().code();
    server_.emplace(std::move(server.value()));
  }

  // Everything the peer sends until it ends the stream.
  static std::string ReceiveAll(TcpSocket& socket) {
    std::string all;
    char buffer[7];  // small, so that the pieces arrive in many receives
    for (;;) {
      Result<Received> got = socket.Receive(buffer, 10000);
      if (!got.ok() || got->kind != Received::Kind::kData) return all;
      all.append(buffer, got->size);
    }
  }

  AbortLatch client_abort_;
  AbortLatch server_abort_;
  std::optional<TcpSocket> client_;
  std::optional<TcpSocket> server_;
};

TEST_F(SocketPairTest, GatheredPiecesArriveInOrderAndWhole) {
  const std::string big(300000, 'b');
  const std::string_view pieces[] = {"head,", "", big, "", "tail"};
  auto received =
      std::async(std::launch::async, [&] { return ReceiveAll(*server_); });
  ASSERT_TRUE(client_->Send(pieces).ok());
  client_->ShutdownSend();
  EXPECT_TRUE(received.get() == "head," + big + "tail");
}

TEST_F(SocketPairTest, AReceiveThatWaitsTooLongSaysSoAndTheDataStillComes) {
  char buffer[16];
  Result<Received> nothing = client_->Receive(buffer, 50);
  ASSERT_TRUE(nothing.ok()) << nothing.error().code();
  EXPECT_EQ(nothing->kind, Received::Kind::kTimedOut);
  const std::string_view word = "late";
  ASSERT_TRUE(server_->Send(std::span(&word, 1)).ok());
  server_->ShutdownSend();
  EXPECT_EQ(ReceiveAll(*client_), "late");
}

TEST_F(SocketPairTest, TheLatchEndsAWaitAndEveryCallUntilItIsReset) {
  auto waiting = std::async(std::launch::async, [&] {
    char buffer[16];
    return client_->Receive(buffer, -1);
  });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  client_abort_.Set();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), kAborted);

  // Set stays set: data waiting on the socket is not read, nothing is sent.
  const std::string_view word = "kept";
  ASSERT_TRUE(server_->Send(std::span(&word, 1)).ok());
  char buffer[16];
  EXPECT_EQ(client_->Receive(buffer, -1).error(), kAborted);
  EXPECT_EQ(client_->Send(std::span(&word, 1)), kAborted);
  // The server's own sockets never notice the client's latch.
  Result<Received> quiet = server_->Receive(buffer, 50);
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet->kind, Received::Kind::kTimedOut);

  client_abort_.Reset();
  server_->ShutdownSend();
  EXPECT_EQ(ReceiveAll(*client_), "kept");
}

// Keepalive probes are turned on by the first wait on the peer that lasts,
// and Nagle's delay is turned off before a second send: an exchange that is
// one send and a prompt answer needs neither call.
TEST_F(SocketPairTest, KeepaliveComesWithALongWaitAndNoDelayWithASecondSend) {
  const std::string_view word = "ping";
  ASSERT_TRUE(client_->Send(std::span(&word, 1)).ok());
  ASSERT_TRUE(server_->Send(std::span(&word, 1)).ok());
  char buffer[16];
  Result<Received> answer = client_->Receive(buffer, 10000);
  ASSERT_TRUE(answer.ok() && answer->kind == Received::Kind::kData);
  EXPECT_FALSE(OptionOn(*client_, SOL_SOCKET, SO_KEEPALIVE));
  EXPECT_FALSE(OptionOn(*client_, IPPROTO_TCP, TCP_NODELAY));

  ASSERT_TRUE(client_->Send(std::span(&word, 1)).ok());
  EXPECT_TRUE(OptionOn(*client_, IPPROTO_TCP, TCP_NODELAY));

  // A wait past the threshold: the probes are on, and the wait still ends
  // at its own limit, not later.
  const auto began = std::chrono::steady_clock::now();
  Result<Received> nothing =
      client_->Receive(buffer, TcpSocket::kKeepAliveAfterMs + 300);
  const auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing->kind, Received::Kind::kTimedOut);
  EXPECT_TRUE(OptionOn(*client_, SOL_SOCKET, SO_KEEPALIVE));
  EXPECT_LT(waited, std::chrono::milliseconds(TcpSocket::kKeepAliveAfterMs +
                                              300 + 2000));
}

// The same socket calls over IPv6: a socket of that family connects to ::1
// and carries bytes both ways.
TEST(SocketIpv6Test, ASocketOfTheIpv6FamilyConnectsToTheIpv6Loopback) {
  AbortLatch abort;
  Result<testing::TcpListener> listener = testing::TcpListener::Listen(
      0, abort, /*backlog=*/8, IpAddress::Family::kIpv6);
  ASSERT_TRUE(listener.ok()) << "no IPv6 loopback: " << listener.error().code();
  Result<TcpSocket> client = TcpSocket::Open(abort, IpAddress::Family::kIpv6);
  ASSERT_TRUE(client.ok()) << client.error().code();
  auto accepted =
      std::async(std::launch::async, [&] { return listener->Accept(); });
  ASSERT_TRUE(client->Connect(*ParseIpLiteral("::1"), listener->Port(), 10000)
                  .ok());
  Result<TcpSocket> server = accepted.get();
  ASSERT_TRUE(server.ok()) << server.error().code();
  const std::string_view word = "over six";
  ASSERT_TRUE(client->Send(std::span(&word, 1)).ok());
  char buffer[16];
  Result<Received> got = server->Receive(buffer, 10000);
  ASSERT_TRUE(got.ok() && got->kind == Received::Kind::kData);
  EXPECT_EQ(std::string(buffer, got->size), "over six");

  // Nothing listens on the listener's port once it is gone: refused, with
  // the same number as over IPv4.
  const std::uint16_t port = listener->Port();
  listener = ErrorCode(kWsaInvalidArgument);
  Result<TcpSocket> late = TcpSocket::Open(abort, IpAddress::Family::kIpv6);
  ASSERT_TRUE(late.ok());
  EXPECT_EQ(late->Connect(*ParseIpLiteral("::1"), port, 10000),
            ErrorCode(kWsaConnectionRefused));
}

}  // namespace
}  // namespace morvane::platform
