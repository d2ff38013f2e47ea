#include "upload/http_client.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "upload/host_address.h"
#include "upload/http_answer.h"
#include "upload/http_request.h"
#include "upload/url.h"

namespace morvane {
namespace {

constexpr int kFailingBodyWaitMs = 2000;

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

// The request head and a body held in memory go out as one gathered write:
// the receiver wakes once for a small request, and the value is never
// copied. The system takes what fits and the rest follows as room frees.
ErrorCode SendHeld(platform::ByteStream& stream, std::string_view head,
                   const MultipartBody& body, int timeout_ms) {
  const std::string_view pieces[] = {head, body.Head(), body.Value(),
                                     body.Tail()};
  return stream.Send(pieces, timeout_ms);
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

// The socket of the post in flight. However the post ends, it is closed
// then, before the caller sees the result, unless the answer let it stay
// open for the next post.
class HttpClient::InFlight final {
 public:
  InFlight(HttpClient& client, platform::TcpSocket socket)
      : client_(client), socket_(std::move(socket)) {}
  ~InFlight() {
    if (keep_) {
      std::lock_guard<std::mutex> lock(client_.mu_);
      client_.kept_ = std::move(socket_);
    } else {
      socket_.Close();
    }
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  platform::TcpSocket& socket() { return socket_; }
  void Keep(bool keep) { keep_ = keep; }

 private:
  HttpClient& client_;
  platform::TcpSocket socket_;
  bool keep_ = false;
};

// The connection of one post: its socket, and for https the TLS session
// over it. The request and the answer travel over stream(), which is the
// one or the other; everything above it is the same for both.
class HttpClient::Connection final {
 public:
  Connection(HttpClient& client, platform::TcpSocket socket, std::string peer)
      : in_flight_(client, std::move(socket)),
        plain_(in_flight_.socket()),
        peer_(std::move(peer)) {}

  platform::TcpSocket& socket() { return in_flight_.socket(); }
  platform::ByteStream& stream() {
    return session_ ? static_cast<platform::ByteStream&>(*session_) : plain_;
  }
  platform::TlsSession* session() { return session_.get(); }
  void Keep(bool keep) { in_flight_.Keep(keep); }

  // Runs the TLS handshake over the connected socket; each of its waits
  // has the post's limit, like the connect, and the abort latch ends them.
  PostResult StartTls(platform::TlsContext& tls, const UploadUrl& target,
                      int timeout_ms) {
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

  // A failed send or receive of stream() as the post's failure: inside TLS,
  // the session says why.
  PostResult FailureOf(ErrorCode error) const {
    if (session_ && !session_->failure().ok()) {
      return TlsFailureOf(session_->failure(), peer_);
    }
    return PostResult::Socket(error.code());
  }
  PostResult Sent(ErrorCode error) const {
    return error.ok() ? PostResult::Ok() : FailureOf(error);
  }

  // The whole request: head and body.
  PostResult SendRequest(std::string_view head, const MultipartBody& body,
                         int timeout_ms) {
    if (body.Streamed() != nullptr) {
      return SendStreamedRequest(head, body, timeout_ms);
    }
    return Sent(SendHeld(stream(), head, body, timeout_ms));
  }

 private:
  PostResult SendStreamedRequest(std::string_view head,
                                 const MultipartBody& body, int timeout_ms);

  InFlight in_flight_;
  platform::SocketStream plain_;
  std::string peer_;  // host:port, for TLS failure texts
  std::unique_ptr<platform::TlsSession> session_;
};

// A streamed value goes out piece by piece, or straight from its file where
// it is the file's bytes and the connection is plain (no TLS). The body's
// tail, the last bytes the receiver waits for, goes only once the value has
// proved to be the one measured: a file that changed in the meantime fails
// the post with the request still incomplete, so no receiver takes it.
PostResult HttpClient::Connection::SendStreamedRequest(
    std::string_view head, const MultipartBody& body, int timeout_ms) {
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
    Result<std::uint64_t> sent = socket().SendFile(*file, 0, left, timeout_ms);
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

PostResult HttpClient::Post(const std::string& url, const MultipartBody& body,
                            const std::function<void()>& request_sent) {
  // Every post has a connection of its own; the server sees the previous
  // one end just before the next begins.
  Disconnect();

  UploadUrl target;
  if (PostResult parsed = ParseUploadUrl(url, &target); !parsed.ok()) {
    return parsed;
  }
  if (abort_.is_set())
    return PostResult::Socket(platform::kWsaConnectionAborted);

  // An unusable CAFile fails the post before any connection is made.
  platform::TlsContext* tls = nullptr;
  if (target.tls) {
    if (PostResult ready = Tls(&tls); !ready.ok()) return ready;
  }
  Result<platform::TcpSocket> opened = platform::TcpSocket::Open(abort_);
  if (!opened.ok()) return PostResult::SocketFor(opened.error());
  Connection connection(*this, std::move(opened.value()),
                        target.host + ":" + std::to_string(target.port));
  if (PostResult open = Open(target, connection); !open.ok()) return open;
  if (tls != nullptr) {
    if (PostResult secured = connection.StartTls(*tls, target, timeout_ms_);
        !secured.ok()) {
      return secured;
    }
  }
  return Exchange(target, body, connection, request_sent);
}

PostResult HttpClient::Open(const UploadUrl& target, Connection& connection) {
  Result<platform::Ipv4Address> address = ResolveHost(target.host);
  if (!address.ok()) return PostResult::SocketFor(address.error());
  const ErrorCode connected =
      connection.socket().Connect(address.value(), target.port, timeout_ms_);
  return connected.ok() ? PostResult::Ok() : PostResult::SocketFor(connected);
}

PostResult HttpClient::Exchange(const UploadUrl& target,
                                const MultipartBody& body,
                                Connection& connection,
                                const std::function<void()>& request_sent) {
  RequestHead request;
  request.target = target.target;
  request.host_header = target.host_header;
  request.content_type = body.ContentType();
  request.content_length = body.Size();
  request.basic_authorization = basic_challenge_;
  request.proxy_basic_authorization = proxy_basic_challenge_;
  request.cookie =
      cookies_.HeaderFor(target.host, target.target, /*over_tls=*/target.tls);
  const std::string head_text = BuildRequestHead(request);
  if (PostResult sent = connection.SendRequest(head_text, body, timeout_ms_);
      !sent.ok()) {
    return sent;
  }

  AnswerReader reader(connection.stream(), [&connection](ErrorCode error) {
    return connection.FailureOf(error);
  });
  if (timeout_ms_ >= 0) {
    reader.SetDeadline(std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(timeout_ms_));
  }
  if (request_sent) request_sent();
  AnswerHead head;
  do {
    if (PostResult read = ReadAnswerHead(reader, &head); !read.ok())
      return read;
    for (const char* name : {"Set-cookie", "Set-cookie2"}) {
      for (const std::string& value : head.FindAll(name)) {
        cookies_.Take(value, target.host);
      }
    }
  } while (head.code == 100);
  basic_challenge_ = basic_challenge_ || ChallengesBasic(head);
  proxy_basic_challenge_ = proxy_basic_challenge_ || ChallengesProxyBasic(head);

  const bool success = IsSuccess(head);
  if (!success) reader.SetTimeout(kFailingBodyWaitMs);
  if (PostResult dropped = DropAnswerBody(reader, head); !dropped.ok()) {
    return dropped;
  }
  if (platform::TlsSession* session = connection.session()) {
    // A TLS connection is never kept: its session would have to outlive
    // this post. close_notify lets the next post resume the session.
    (void)session->Shutdown(timeout_ms_);
  } else {
    connection.Keep(!reader.closed() && KeepsConnection(head));
  }
  if (success) return PostResult::Ok();
  PostResult failed = PostResult::Answer(head.status_line, head.code);
  if (const std::string* location = head.Find("Location")) {
    failed.location = *location;
  }
  return failed;
}

void HttpClient::Abort() { abort_.Set(); }

void HttpClient::Arm() { abort_.Reset(); }

void HttpClient::UseCaFile(const std::string& ca_file) {
  ca_file_ = ca_file;
  tls_.reset();
}

PostResult HttpClient::Tls(platform::TlsContext** context) {
  if (!tls_) {
    platform::TlsFailure failure;
    tls_ = platform::TlsContext::Create(ca_file_, &failure);
    if (!tls_) return PostResult::Failed(PostFailure::kTls, failure.reason());
  }
  *context = tls_.get();
  return PostResult::Ok();
}

void HttpClient::SetTimeout(std::int32_t seconds) {
  // Above 24 days the limit would not fit a wait's milliseconds; no one
  // means it as anything but "very long".
  constexpr std::int64_t kLongestMs = 0x7FFFFFFF;
  const std::int64_t ms = static_cast<std::int64_t>(seconds) * 1000;
  timeout_ms_ = seconds <= 0 ? -1 : static_cast<int>(std::min(ms, kLongestMs));
}

void HttpClient::Disconnect() {
  std::optional<platform::TcpSocket> kept;
  {
    std::lock_guard<std::mutex> lock(mu_);
    kept.swap(kept_);
  }
  // Closing a connection whose answer was read whole ends it in order: the
  // system sends the end of the stream itself, so a shutdown first would
  // add a call and nothing on the wire.
  if (kept) kept->Close();
}

}  // namespace morvane
