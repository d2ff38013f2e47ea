// Connection: the way of one post to the receiver: a TCP socket, looked up
// and connected (to the receiver or to a proxy, as the post's Route says;
// a name's addresses in turn, IPv4 first), a tunnel that a proxy opened
// with CONNECT, and for https the verified TLS session over it. The
// request and the answer travel over stream(), which is the socket or the
// session; everything above it is the same for every route. Failures come
// back as PostResults with the texts the log shows. Made on the heap (the
// stream refers to the socket inside it); owned and used by one posting
// thread at a time (a kept connection may pass to another through the
// client's lock), and closed when it goes.
#ifndef MORVANE_UPLOAD_CONNECTION_H_
#define MORVANE_UPLOAD_CONNECTION_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "upload/multipart_body.h"
#include "upload/post_result.h"
#include "upload/route.h"
#include "upload/url.h"

namespace morvane {

// What Open did, step by step, as `morvane -check` shows it.
struct OpenTrace {
  enum class Step { kLookup, kConnect, kTunnel, kTls, kDone };
  struct Attempt {
    IpAddress address;
    ErrorCode result;  // kOk for the one that connected
    std::chrono::milliseconds took{0};
  };

  // The step that failed, or kDone.
  Step reached = Step::kLookup;
  std::vector<IpAddress> addresses;  // what the lookup found
  std::chrono::milliseconds lookup_took{0};
  std::vector<Attempt> attempts;  // in the order they were made
  std::string tunnel_answer;      // the proxy's status line to CONNECT
  // What the TLS handshake agreed on, the certificate it received (also
  // when checking it failed) and why it failed.
  platform::TlsNegotiated negotiated;
  platform::TlsCertificate certificate;
  platform::TlsFailure tls_failure;
};

class Connection final {
 public:
  // Opens a connection for a post to `target` along `route`: the lookup
  // of the route's host, a socket tied to `abort` (whose Set ends each of
  // its waits at once) connected to its addresses in turn until one takes
  // it, for a tunnel the CONNECT request (with `proxy_authorization` as
  // its Proxy-Authorization, when not empty) and the proxy's 2xx, and
  // where `tls` is given the handshake with the receiver, verified for the
  // URL's host. Each wait lasts at most `timeout_ms` (< 0: no limit), each
  // connection attempt too. A proxy that refuses the tunnel fails the
  // post (kProxyRefused) with "Proxy <host:port> refused the tunnel:
  // <status line>". `trace`, when given, tells what each step did.
  static PostResult Open(const UploadUrl& target, const Route& route,
                         const std::string& proxy_authorization,
                         platform::TlsContext* tls, platform::AbortLatch& abort,
                         int timeout_ms, std::unique_ptr<Connection>* opened,
                         OpenTrace* trace = nullptr);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  platform::TcpSocket& socket() { return socket_; }
  platform::ByteStream& stream() {
    return session_ ? static_cast<platform::ByteStream&>(*session_) : plain_;
  }
  // The TLS session, or null for plain http.
  platform::TlsSession* session() { return session_.get(); }
  // The way this connection took; a post along another route needs a
  // connection of its own.
  const Route& route() const { return route_; }

  // A failed send or receive of stream() as the post's failure: inside TLS,
  // the session says why.
  PostResult FailureOf(ErrorCode error) const;
  PostResult Sent(ErrorCode error) const {
    return error.ok() ? PostResult::Ok() : FailureOf(error);
  }

  // Whether a connection left idle since its last answer can carry the
  // next request: the receiver has neither ended nor reset it, nor sent
  // anything unasked, meanwhile. Never waits.
  bool FitForReuse();

  // The whole request: `head` and `body`. A body held in memory goes out
  // with the head in one gathered write; a streamed one piece by piece.
  PostResult SendRequest(std::string_view head, const MultipartBody& body,
                         int timeout_ms);

 private:
  class DeadlineStream;

  Connection(platform::TcpSocket socket, Route route, std::string peer);

  // Connects to each address of the route's host in turn.
  static PostResult Connect(const Route& route, platform::AbortLatch& abort,
                            int timeout_ms,
                            std::unique_ptr<Connection>* connected,
                            std::string peer, OpenTrace& trace);
  PostResult OpenTunnel(const std::string& proxy_authorization,
                        int timeout_ms, OpenTrace& trace);
  PostResult StartTls(platform::TlsContext& tls, const UploadUrl& target,
                      int timeout_ms, OpenTrace& trace);
  PostResult SendStreamedRequest(std::string_view head,
                                 const MultipartBody& body, int timeout_ms);

  platform::TcpSocket socket_;
  platform::SocketStream plain_;
  // What a TLS session runs over: plain_, with the handshake's deadline.
  std::unique_ptr<DeadlineStream> tls_transport_;
  Route route_;
  std::string peer_;  // the receiver's host:port, for TLS failure texts
  std::unique_ptr<platform::TlsSession> session_;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_CONNECTION_H_
