#include "upload/connection.h"

#include <functional>
#include <span>
#include <utility>

#include "upload/host_address.h"

namespace morvane {
namespace {

// A failed TLS step as the post's failure: the transport's own socket error
// as for a plain connection (an abort stays 10053), a TLS failure with its
// reason.
PostResult TlsFailureOf(const platform::TlsFailure& failure,
                        const std::string& peer) {
  if (failure.in_transport()) return PostResult::SocketFor(failure.code());
  return PostResult::Failed(
      PostFailure::kTls,
      "TLS connection to " + peer + " failed: " + failure.reason());
}

PostResult FileChanged() {
  return PostResult::Failed(PostFailure::kFile, kFileChangedMessage);
}

// The value's pieces as its source gives them; a piece past the measured
// length means the source changed.
PostResult SendPieces(platform::ByteStream& stream, StreamedValue& value,
                      std::uint64_t& left, int timeout_ms,
                      const std::function<PostResult(ErrorCode)>& failed) {
  for (;;) {
    StatusOr<std::string_view> piece = value.NextPiece();
    if (!piece.ok()) {
      return PostResult::Failed(PostFailure::kFile, piece.status().message());
    }
    if (piece.value().empty()) return PostResult::Ok();
    if (piece.value().size() > left) return FileChanged();
    if (ErrorCode sent = stream.Send(std::span(&piece.value(), 1), timeout_ms);
        !sent.ok()) {
      return failed(sent);
    }
    left -= piece.value().size();
  }
}

}  // namespace

Connection::Connection(platform::TcpSocket socket, std::string peer)
    : socket_(std::move(socket)), plain_(socket_), peer_(std::move(peer)) {}

PostResult Connection::Open(const UploadUrl& target, platform::TlsContext* tls,
                            platform::AbortLatch& abort, int timeout_ms,
                            std::unique_ptr<Connection>* opened) {
  Result<platform::TcpSocket> socket = platform::TcpSocket::Open(abort);
  if (!socket.ok()) return PostResult::SocketFor(socket.error());
  std::unique_ptr<Connection> connection(
      new Connection(std::move(socket.value()),
                     target.host + ":" + std::to_string(target.port)));
  if (PostResult connected = connection->Connect(target, timeout_ms);
      !connected.ok()) {
    return connected;
  }
  if (tls != nullptr) {
    if (PostResult secured = connection->StartTls(*tls, target, timeout_ms);
        !secured.ok()) {
      return secured;
    }
  }
  *opened = std::move(connection);
  return PostResult::Ok();
}

PostResult Connection::Connect(const UploadUrl& target, int timeout_ms) {
  Result<platform::Ipv4Address> address = ResolveHost(target.host);
  if (!address.ok()) return PostResult::SocketFor(address.error());
  const ErrorCode connected =
      socket_.Connect(address.value(), target.port, timeout_ms);
  return connected.ok() ? PostResult::Ok() : PostResult::SocketFor(connected);
}

// Each wait of the handshake has the post's limit, like the connect, and the
// abort latch ends them.
PostResult Connection::StartTls(platform::TlsContext& tls,
                                const UploadUrl& target, int timeout_ms) {
  session_ = tls.NewSession(plain_);
  if (!session_) {
    return PostResult::Failed(PostFailure::kTls,
                              "TLS connection to " + peer_ +
                                  " failed: no TLS session could be made");
  }
  if (session_->Handshake(target.host, target.port, timeout_ms).ok()) {
    return PostResult::Ok();
  }
  return TlsFailureOf(session_->failure(), peer_);
}

PostResult Connection::FailureOf(ErrorCode error) const {
  if (session_ && !session_->failure().ok()) {
    return TlsFailureOf(session_->failure(), peer_);
  }
  return PostResult::Socket(error.code());
}

bool Connection::FitForReuse() {
  // A wait of no time: the receiver's end, a reset, or bytes nobody asked
  // for are all there already if they came.
  char probe[1];
  Result<platform::Received> got = stream().Receive(probe, /*timeout_ms=*/0);
  return got.ok() && got->kind == platform::Received::Kind::kTimedOut;
}

PostResult Connection::SendRequest(std::string_view head,
                                   const MultipartBody& body, int timeout_ms) {
  if (body.Streamed() != nullptr) {
    return SendStreamedRequest(head, body, timeout_ms);
  }
  // The request head and a body held in memory go out as one gathered
  // write: the receiver wakes once for a small request, and the value is
  // never copied. The system takes what fits and the rest follows as room
  // frees.
  const std::string_view pieces[] = {head, body.Head(), body.Value(),
                                     body.Tail()};
  return Sent(stream().Send(pieces, timeout_ms));
}

// A streamed value goes out piece by piece, or straight from its file where
// it is the file's bytes and the connection is plain (no TLS). The body's
// tail, the last bytes the receiver waits for, goes only once the value has
// proved to be the one measured: a file that changed in the meantime fails
// the post with the request still incomplete, so no receiver takes it.
PostResult Connection::SendStreamedRequest(std::string_view head,
                                           const MultipartBody& body,
                                           int timeout_ms) {
  StreamedValue& value = *body.Streamed();
  const auto failed = [this](ErrorCode error) { return FailureOf(error); };
  const std::string_view start[] = {head, body.Head()};
  if (PostResult sent = Sent(stream().Send(start, timeout_ms)); !sent.ok()) {
    return sent;
  }
  std::uint64_t left = value.length();
  bool sent_from_file = false;
  const platform::File* file = session_ ? nullptr : value.file_bytes();
  if (file != nullptr) {
    Result<std::uint64_t> sent = socket_.SendFile(*file, 0, left, timeout_ms);
    if (sent.error().code() != platform::kWsaOperationNotSupported) {
      if (!sent.ok()) return failed(sent.error());
      if (sent.value() != left) return FileChanged();
      left = 0;
      sent_from_file = true;
    }
  }
  if (!sent_from_file) {
    if (PostResult pieces =
            SendPieces(stream(), value, left, timeout_ms, failed);
        !pieces.ok()) {
      return pieces;
    }
    if (left != 0) return FileChanged();
  }
  if (Status unchanged = value.CheckUnchanged(); !unchanged.ok()) {
    return PostResult::Failed(PostFailure::kFile, unchanged.message());
  }
  const std::string_view tail = body.Tail();
  return Sent(stream().Send(std::span(&tail, 1), timeout_ms));
}

}  // namespace morvane
