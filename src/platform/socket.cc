// The socket operations, written once over the per-OS calls of socket_os.h:
// every call tries first and waits only when the system says it would
// block, and every wait also watches the socket's AbortLatch.
#include "platform/socket.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/file.h"
#include "platform/socket_os.h"

namespace morvane::platform {
namespace {

constexpr ErrorCode kAborted{kWsaConnectionAborted};
constexpr ErrorCode kWouldBlock{kWsaWouldBlock};
constexpr ErrorCode kTimedOut{kWsaTimedOut};

}  // namespace

Result<TcpSocket> TcpSocket::Open(const AbortLatch& abort,
                                  IpAddress::Family family) {
  if (!abort.status().ok()) return abort.status();
  Result<ScopedSocket> socket = os::NewStreamSocket(family);
  if (!socket.ok()) return socket.error();
  return Adopt(std::move(socket.value()), abort);
}

Result<TcpSocket> TcpSocket::Adopt(ScopedSocket socket,
                                   const AbortLatch& abort) {
  if (!abort.status().ok()) return abort.status();
  Result<ReadyEvent> ready = ReadyEvent::For(socket.get());
  if (!ready.ok()) return ready.error();
  return TcpSocket(std::move(socket), std::move(ready.value()), abort);
}

ErrorCode TcpSocket::Connect(const IpAddress& address, std::uint16_t port,
                             int timeout_ms) {
  if (abort_->is_set()) return kAborted;
  ErrorCode started = os::StartConnect(socket_.get(), address, port);
  if (started == kWouldBlock) {
    Result<os::Waited> waited = os::Wait(
        socket_.get(), ready_, os::Readiness::kConnected, *abort_, timeout_ms);
    started = waited.ok() && waited.value() == os::Waited::kTimedOut
                  ? kTimedOut
                  : waited.error();
  }
  return started;
}

Result<bool> TcpSocket::WaitForPeer(Direction direction, int timeout_ms) {
  const os::Readiness what = direction == Direction::kSend
                                 ? os::Readiness::kWritable
                                 : os::Readiness::kReadable;
  // Keepalive probes only matter to a wait on the peer that lasts: they
  // start after a minute of silence. So they are turned on by the first
  // wait on a connection that passes kKeepAliveAfterMs, and a post that is
  // answered within it spares the system calls.
  if (!keepalive_on_ && (timeout_ms < 0 || timeout_ms > kKeepAliveAfterMs)) {
    const auto began = std::chrono::steady_clock::now();
    Result<os::Waited> first =
        os::Wait(socket_.get(), ready_, what, *abort_, kKeepAliveAfterMs);
    if (!first.ok()) return first.error();
    if (first.value() == os::Waited::kReady) return true;
    os::SetKeepAlive(socket_.get());
    keepalive_on_ = true;
    if (timeout_ms >= 0) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - began)
                              .count();
      timeout_ms = static_cast<int>(
          std::max<long long>(0, timeout_ms - static_cast<long long>(waited)));
    }
  }
  Result<os::Waited> waited =
      os::Wait(socket_.get(), ready_, what, *abort_, timeout_ms);
  if (!waited.ok()) return waited.error();
  return waited.value() == os::Waited::kReady;
}

void TcpSocket::BeforeSend() {
  // Nagle's algorithm holds a small segment back while earlier ones wait
  // for their acknowledgement, so it can only delay a send that follows
  // another on the connection: it is turned off before the second one. A
  // small request, gathered into one send, never needs the call.
  if (sends_ == 1) os::SetNoDelay(socket_.get());
  if (sends_ < 2) ++sends_;
}

ErrorCode TcpSocket::Send(std::span<const std::string_view> pieces,
                          int timeout_ms) {
  std::vector<std::string_view> left;
  left.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    if (!piece.empty()) left.push_back(piece);
  }
  std::size_t first = 0;
  while (first < left.size()) {
    if (abort_->is_set()) return kAborted;
    BeforeSend();
    Result<std::size_t> sent =
        os::SendSome(socket_.get(), std::span(left).subspan(first));
    if (sent.error() == kWouldBlock) {
      Result<bool> ready = WaitForPeer(Direction::kSend, timeout_ms);
      if (!ready.ok()) return ready.error();
      // The limit counts from the last byte the peer took, so a slow but
      // moving upload of a large file never times out.
      if (!ready.value()) return kTimedOut;
      continue;
    }
    if (!sent.ok()) return sent.error();
    std::size_t taken = sent.value();
    while (first < left.size() && taken >= left[first].size()) {
      taken -= left[first].size();
      ++first;
    }
    if (taken > 0) left[first].remove_prefix(taken);
  }
  return kOk;
}

Result<std::uint64_t> TcpSocket::SendFile(const File& file,
                                          std::uint64_t offset,
                                          std::uint64_t count, int timeout_ms) {
  // Large calls; the system takes what the socket has room for.
  constexpr std::uint64_t kLargestCall = 1u << 30;
  std::uint64_t sent = 0;
  while (sent < count) {
    if (abort_->is_set()) return kAborted;
    BeforeSend();
    Result<std::size_t> got = os::SendFileSome(
        socket_.get(), file.native_, offset + sent,
        static_cast<std::size_t>(std::min(count - sent, kLargestCall)));
    if (got.error() == kWouldBlock) {
      Result<bool> ready = WaitForPeer(Direction::kSend, timeout_ms);
      if (!ready.ok()) return ready.error();
      if (!ready.value()) return kTimedOut;
      continue;
    }
    if (!got.ok()) {
      // The caller may send the bytes another way only if none went yet.
      if (got.error().code() == kWsaOperationNotSupported && sent > 0) {
        return ErrorCode(kWsaInvalidArgument);
      }
      return got.error();
    }
    if (got.value() == 0) break;
    sent += got.value();
  }
  return sent;
}

Result<Received> TcpSocket::Receive(std::span<char> buffer, int timeout_ms) {
  for (;;) {
    if (abort_->is_set()) return kAborted;
    Result<std::size_t> got = os::ReceiveSome(socket_.get(), buffer);
    if (got.ok()) {
      // After an abort even an orderly end counts as the abort, so that a
      // stop always shows the same failure.
      if (got.value() == 0) {
        if (abort_->is_set()) return kAborted;
        return Received{Received::Kind::kClosed, 0};
      }
      return Received{Received::Kind::kData, got.value()};
    }
    if (got.error() != kWouldBlock) return got.error();
    Result<bool> ready = WaitForPeer(Direction::kReceive, timeout_ms);
    if (!ready.ok()) return ready.error();
    if (!ready.value()) return Received{Received::Kind::kTimedOut, 0};
  }
}

void TcpSocket::ShutdownSend() {
  if (socket_.is_valid()) os::ShutdownSend(socket_.get());
}

}  // namespace morvane::platform
