#include "upload/connection.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "upload/host_address.h"
#include "upload/http_answer.h"
#include "upload/http_request.h"

namespace morvane {
namespace {

// What an administrator can do about the common TLS failures, whose
// engine's words alone don't say.
std::string_view TlsHint(ErrorCode code) {
  switch (code.code()) {
    case platform::kTlsChaining:
    case platform::kTlsUntrustedRoot:
      return "set CAFile to the CA that signed the receiver's certificate, "
             "or check that the receiver sends its intermediate certificates";
    case platform::kTlsProtocol:
      return "the receiver offers only TLS versions below 1.2, which are "
             "not accepted: enable TLS 1.2 or later on it";
    default:
      return {};
  }
}

constexpr std::string_view kNotTlsHint =
    "the receiver's port does not speak TLS: check that the URL's scheme and "
    "port are those of an https receiver";

// A failed TLS step as the post's failure: the transport's own socket error
// as for a plain connection (an abort stays 10053), a TLS failure with its
// reason and, for the common causes, what to do. `not_tls`: the server's
// first byte began no TLS record (each system's TLS words that
// differently, or not at all).
PostResult TlsFailureOf(const platform::TlsFailure& failure,
                        const std::string& peer, bool not_tls = false) {
  if (failure.in_transport()) return PostResult::SocketFor(failure.code());
  std::string message =
      "TLS connection to " + peer + " failed: " + failure.reason();
  const std::string_view hint = not_tls ? kNotTlsHint : TlsHint(failure.code());
  if (!hint.empty()) message += " (" + std::string(hint) + ")";
  return PostResult::Failed(PostFailure::kTls, std::move(message));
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

// The transport of a TLS session: the socket, whose waits end at a
// deadline while one is set. The handshake must be over within the post's
// limit as a whole, or a server that trickles its half a byte at a time
// would hold the post for as long as it likes.
class Connection::DeadlineStream final : public platform::ByteStream {
 public:
  explicit DeadlineStream(platform::ByteStream& inner) : inner_(inner) {}

  // From now on no wait goes past `limit_ms` from now; < 0: none.
  void SetLimit(int limit_ms) {
    deadline_ = limit_ms < 0 ? std::nullopt
                             : std::optional(std::chrono::steady_clock::now() +
                                             std::chrono::milliseconds(limit_ms));
  }

  ErrorCode Send(std::span<const std::string_view> pieces,
                 int timeout_ms) override {
    const int wait_ms = Wait(timeout_ms);
    if (wait_ms == 0) return ErrorCode(platform::kWsaTimedOut);
    return inner_.Send(pieces, wait_ms);
  }
  Result<platform::Received> Receive(std::span<char> buffer,
                                     int timeout_ms) override {
    const int wait_ms = Wait(timeout_ms);
    if (wait_ms == 0) {
      return platform::Received{platform::Received::Kind::kTimedOut, 0};
    }
    Result<platform::Received> got = inner_.Receive(buffer, wait_ms);
    if (got.ok() && got->kind == platform::Received::Kind::kData &&
        got->size > 0 && !first_byte_) {
      first_byte_ = static_cast<unsigned char>(buffer[0]);
    }
    return got;
  }

  // Whether the server's first byte began no TLS record: a record's first
  // byte is its type, 20 to 24, where a plain http server's answer begins
  // with a letter.
  bool PeerSpeaksNoTls() const {
    return first_byte_ && (*first_byte_ < 20 || *first_byte_ > 24);
  }

 private:
  // The shorter of `timeout_ms` and what is left to the deadline; 0 once
  // it has passed.
  int Wait(int timeout_ms) const {
    if (!deadline_) return timeout_ms;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *deadline_ - std::chrono::steady_clock::now());
    const int left_ms = static_cast<int>(std::clamp<std::int64_t>(
        left.count(), 0, std::numeric_limits<int>::max()));
    return timeout_ms < 0 ? left_ms : std::min(timeout_ms, left_ms);
  }

  platform::ByteStream& inner_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::optional<unsigned char> first_byte_;
};

Connection::Connection(platform::TcpSocket socket, Route route,
                       std::string peer)
    : socket_(std::move(socket)),
      plain_(socket_),
      tls_transport_(std::make_unique<DeadlineStream>(plain_)),
      route_(std::move(route)),
      peer_(std::move(peer)) {}

Connection::~Connection() = default;

PostResult Connection::Open(const UploadUrl& target, const Route& route,
                            const std::string& proxy_authorization,
                            platform::TlsContext* tls,
                            platform::AbortLatch& abort, int timeout_ms,
                            std::unique_ptr<Connection>* opened,
                            OpenTrace* trace) {
  OpenTrace unused;
  OpenTrace& steps = trace != nullptr ? *trace : unused;
  std::unique_ptr<Connection> connection;
  if (PostResult connected = Connect(route, abort, timeout_ms, &connection,
                                     target.Authority(), steps);
      !connected.ok()) {
    return connected;
  }
  if (route.kind == Route::Kind::kTunnel) {
    steps.reached = OpenTrace::Step::kTunnel;
    if (PostResult tunnel =
            connection->OpenTunnel(proxy_authorization, timeout_ms, steps);
        !tunnel.ok()) {
      return tunnel;
    }
  }
  if (tls != nullptr) {
    steps.reached = OpenTrace::Step::kTls;
    if (PostResult secured =
            connection->StartTls(*tls, target, timeout_ms, steps);
        !secured.ok()) {
      return secured;
    }
  }
  steps.reached = OpenTrace::Step::kDone;
  *opened = std::move(connection);
  return PostResult::Ok();
}

// A name's IPv4 addresses come first, so a receiver reached over IPv4
// today is reached the same way; its IPv6 ones follow when none of those
// takes the connection. The first failure is the one reported: an IPv6
// address that this computer has no route to says less than it.
PostResult Connection::Connect(const Route& route, platform::AbortLatch& abort,
                               int timeout_ms,
                               std::unique_ptr<Connection>* connected,
                               std::string peer, OpenTrace& trace) {
  using Clock = std::chrono::steady_clock;
  const auto since = [](Clock::time_point began) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                 began);
  };
  trace.reached = OpenTrace::Step::kLookup;
  const Clock::time_point lookup_began = Clock::now();
  Result<std::vector<IpAddress>> addresses = ResolveHost(route.host);
  trace.lookup_took = since(lookup_began);
  if (!addresses.ok()) return PostResult::SocketFor(addresses.error());
  trace.addresses = addresses.value();
  trace.reached = OpenTrace::Step::kConnect;
  ErrorCode first_failure;
  for (const IpAddress& address : addresses.value()) {
    const Clock::time_point began = Clock::now();
    Result<platform::TcpSocket> socket =
        platform::TcpSocket::Open(abort, address.family);
    ErrorCode result = socket.error();
    if (socket.ok()) result = socket->Connect(address, route.port, timeout_ms);
    trace.attempts.push_back({address, result, since(began)});
    if (result.ok()) {
      connected->reset(
          new Connection(std::move(socket.value()), route, std::move(peer)));
      return PostResult::Ok();
    }
    // A stop ends the attempts, not only the one under way.
    if (result.code() == platform::kWsaConnectionAborted) {
      return PostResult::SocketFor(result);
    }
    if (first_failure.ok()) first_failure = result;
  }
  return PostResult::SocketFor(first_failure);
}

PostResult Connection::OpenTunnel(const std::string& proxy_authorization,
                                  int timeout_ms, OpenTrace& trace) {
  const std::string request =
      BuildConnectHead(route_.tunnel_to, proxy_authorization);
  const std::string_view pieces[] = {request};
  if (ErrorCode sent = plain_.Send(pieces, timeout_ms); !sent.ok()) {
    return PostResult::SocketFor(sent);
  }
  // The proxy's answer is read over the plain socket; nothing follows it
  // before the client's first TLS bytes, so the reader keeps none back.
  AnswerReader reader(plain_);
  if (timeout_ms >= 0) {
    reader.SetDeadline(std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(timeout_ms));
  }
  AnswerHead head;
  PostResult read = ReadAnswerHead(reader, &head);
  while (read.ok() && head.code == 100) read = ReadAnswerHead(reader, &head);
  const std::string refused =
      "Proxy " + route_.proxy_name + " refused the tunnel: ";
  if (!read.ok()) {
    // A refusal cut short inside its header block is a refusal all the
    // same.
    if (read.failure != PostFailure::kAnswer) return read;
    trace.tunnel_answer = read.message;
    return PostResult::Failed(PostFailure::kProxyRefused,
                              refused + read.message);
  }
  trace.tunnel_answer = head.status_line;
  if (head.code < 200 || head.code > 299) {
    return PostResult::Failed(PostFailure::kProxyRefused,
                              refused + head.status_line);
  }
  return PostResult::Ok();
}

// Each wait of the handshake has the post's limit, like the connect, and the
// abort latch ends them.
PostResult Connection::StartTls(platform::TlsContext& tls,
                                const UploadUrl& target, int timeout_ms,
                                OpenTrace& trace) {
  session_ = tls.NewSession(*tls_transport_);
  if (!session_) {
    return PostResult::Failed(PostFailure::kTls,
                              "TLS connection to " + peer_ +
                                  " failed: no TLS session could be made");
  }
  tls_transport_->SetLimit(timeout_ms);
  const bool shaken =
      session_->Handshake(target.host, target.port, timeout_ms).ok();
  tls_transport_->SetLimit(-1);
  trace.negotiated = session_->negotiated();
  trace.certificate = session_->certificate();
  trace.tls_failure = session_->failure();
  if (shaken) return PostResult::Ok();
  return TlsFailureOf(session_->failure(), peer_,
                      tls_transport_->PeerSpeaksNoTls());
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
