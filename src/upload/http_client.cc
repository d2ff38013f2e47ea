#include "upload/http_client.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "base/exception.h"
#include "upload/host_address.h"
#include "upload/http_answer.h"
#include "upload/http_request.h"
#include "upload/socket_error.h"
#include "upload/url.h"

namespace morvane {
namespace {

constexpr int kFailingBodyWaitMs = 2000;

// Closing a connection whose answer was read whole ends it in order: the
// system sends the end of the stream itself, so a shutdown first would add
// a call and nothing on the wire.
void CloseOrderly(std::optional<platform::TcpSocket> socket) {
  if (socket) socket->Close();
}

void ThrowIfFailed(ErrorCode error) {
  if (!error.ok()) throw ESocketError(error.code());
}

// The request head and a body held in memory go out as one gathered write:
// the receiver wakes once for a small request, and the value is never
// copied. The system takes what fits and the rest follows as room frees.
ErrorCode SendRequest(platform::ByteStream& socket, std::string_view head,
                      const MultipartBody& body, int timeout_ms) {
  const std::string_view pieces[] = {head, body.Head(), body.Value(),
                                     body.Tail()};
  return socket.Send(pieces, timeout_ms);
}

// A streamed value goes out piece by piece, or straight from its file where
// it is the file's bytes and `plain` (no TLS) can take them so. The body's
// tail, the last bytes the receiver waits for, goes only once the value has
// proved to be the one measured: a file that changed in the meantime fails
// the post with the request still incomplete, so no receiver takes it.
void SendStreamedRequest(platform::ByteStream& socket,
                         platform::TcpSocket* plain, std::string_view head,
                         const MultipartBody& body, int timeout_ms) {
  StreamedValue& value = *body.Streamed();
  const std::string_view start[] = {head, body.Head()};
  ThrowIfFailed(socket.Send(start, timeout_ms));
  std::uint64_t left = value.length();
  bool sent_from_file = false;
  const platform::File* file = plain != nullptr ? value.file_bytes() : nullptr;
  if (file != nullptr) {
    Result<std::uint64_t> sent = plain->SendFile(*file, 0, left, timeout_ms);
    if (sent.error().code() != platform::kWsaOperationNotSupported) {
      ThrowIfFailed(sent.error());
      if (sent.value() != left) throw EFileChanged(kFileChangedMessage);
      left = 0;
      sent_from_file = true;
    }
  }
  if (!sent_from_file) {
    for (std::string_view piece = value.NextPiece(); !piece.empty();
         piece = value.NextPiece()) {
      if (piece.size() > left) throw EFileChanged(kFileChangedMessage);
      ThrowIfFailed(socket.Send(std::span(&piece, 1), timeout_ms));
      left -= piece.size();
    }
    if (left != 0) throw EFileChanged(kFileChangedMessage);
  }
  value.CheckUnchanged();
  const std::string_view tail = body.Tail();
  ThrowIfFailed(socket.Send(std::span(&tail, 1), timeout_ms));
}

// Raises the failure of a TLS session's call: the transport's own as a
// socket error, as for a plain connection (an abort stays 10053); TLS's own
// as ETlsError with its reason.
[[noreturn]] void ThrowTlsFailure(const platform::TlsFailure& failure,
                                  const std::string& peer) {
  if (failure.in_transport()) throw ESocketError(failure.code().code());
  throw ETlsError("TLS connection to " + peer + " failed: " + failure.reason());
}

}  // namespace

// The connection of the post in flight. However the post ends, it is
// closed then, before the caller sees an error, unless the answer let it
// stay open for the next post.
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

void HttpClient::Abort() { abort_.Set(); }

void HttpClient::Arm() { abort_.Reset(); }

void HttpClient::UseCaFile(const std::string& ca_file) {
  ca_file_ = ca_file;
  tls_.reset();
}

platform::TlsContext& HttpClient::Tls() {
  if (!tls_) {
    platform::TlsFailure failure;
    tls_ = platform::TlsContext::Create(ca_file_, &failure);
    if (!tls_) throw ETlsError(failure.reason());
  }
  return *tls_;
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
  CloseOrderly(std::move(kept));
}

void HttpClient::Post(const std::string& url, const MultipartBody& body,
                      const std::function<void()>& request_sent) {
  try {
    PostOnce(url, body, request_sent);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(ErrorMessageOf(std::current_exception()));
  }
}

void HttpClient::PostOnce(const std::string& url, const MultipartBody& body,
                          const std::function<void()>& request_sent) {
  // Every post has a connection of its own; the server sees the previous
  // one end just before the next begins.
  Disconnect();

  UploadUrl target = ParseUploadUrl(url);
  if (abort_.is_set())
    ThrowIfFailed(ErrorCode(platform::kWsaConnectionAborted));

  // An unusable CAFile fails the post before any connection is made.
  platform::TlsContext* tls = target.tls ? &Tls() : nullptr;

  Result<platform::TcpSocket> opened = platform::TcpSocket::Open(abort_);
  ThrowIfFailed(opened.error());
  InFlight connection(*this, std::move(opened.value()));
  Result<platform::Ipv4Address> address = ResolveHost(target.host);
  ThrowIfFailed(address.error());
  ThrowIfFailed(
      connection.socket().Connect(address.value(), target.port, timeout_ms_));

  // The request travels over the socket itself or inside a TLS session
  // over it; everything after this point is the same for both.
  platform::SocketStream plain(connection.socket());
  std::unique_ptr<platform::TlsSession> session;
  std::string peer;
  platform::ByteStream* stream = &plain;
  if (tls != nullptr) {
    peer = target.host + ":" + std::to_string(target.port);
    session = tls->NewSession(plain);
    if (!session) {
      throw ETlsError("TLS connection to " + peer +
                      " failed: no TLS session could be made");
    }
    // Each wait of the handshake has the post's limit, like the connect;
    // the abort latch ends them at once.
    if (!session->Handshake(target.host, target.port, timeout_ms_).ok()) {
      ThrowTlsFailure(session->failure(), peer);
    }
    stream = session.get();
  }
  platform::ByteStream& socket = *stream;

  try {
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
    if (body.Streamed() != nullptr) {
      SendStreamedRequest(socket, session ? nullptr : &connection.socket(),
                          head_text, body, timeout_ms_);
    } else {
      ThrowIfFailed(SendRequest(socket, head_text, body, timeout_ms_));
    }

    AnswerReader reader(socket);
    if (timeout_ms_ >= 0) {
      reader.SetDeadline(std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(timeout_ms_));
    }
    if (request_sent) request_sent();
    AnswerHead head;
    do {
      head = ReadAnswerHead(reader);
      for (const char* name : {"Set-cookie", "Set-cookie2"}) {
        for (const std::string& value : head.FindAll(name)) {
          cookies_.Take(value, target.host);
        }
      }
    } while (head.code == 100);
    basic_challenge_ = basic_challenge_ || ChallengesBasic(head);
    proxy_basic_challenge_ =
        proxy_basic_challenge_ || ChallengesProxyBasic(head);

    const bool success = IsSuccess(head);
    if (!success) reader.SetTimeout(kFailingBodyWaitMs);
    DropAnswerBody(reader, head);
    if (session) {
      // A TLS connection is never kept: its session would have to outlive
      // this post. close_notify lets the next post resume the session.
      (void)session->Shutdown(timeout_ms_);
    } else {
      connection.Keep(!reader.closed() && KeepsConnection(head));
    }
    if (!success) throw EHttpProtocolError(head.status_line, head.code);
  } catch (const ESocketError&) {
    // A failed Send or Receive of the session gives its code as a socket
    // error's; the session says whether TLS itself failed, and why.
    if (session && !session->failure().ok()) {
      ThrowTlsFailure(session->failure(), peer);
    }
    throw;
  }
}

}  // namespace morvane
