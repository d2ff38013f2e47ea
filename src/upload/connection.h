// Connection: the way of one post to the receiver: a TCP socket, looked up
// and connected, and for https the verified TLS session over it. The
// request and the answer travel over stream(), which is the one or the
// other; everything above it is the same for both. Failures come back as
// PostResults with the texts the log shows. Made on the heap (the stream
// refers to the socket inside it); owned and used by one posting thread at
// a time (a kept connection may pass to another through the client's
// lock), and closed when it goes.
#ifndef MORVANE_UPLOAD_CONNECTION_H_
#define MORVANE_UPLOAD_CONNECTION_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "platform/tls.h"
#include "upload/multipart_body.h"
#include "upload/post_result.h"
#include "upload/url.h"

namespace morvane {

class Connection final {
 public:
  // Opens a connection to `target`: a socket tied to `abort` (whose Set
  // ends each of its waits at once), the lookup, the connect and, where
  // `tls` is given, the handshake; each wait lasts at most `timeout_ms`
  // (< 0: no limit).
  static PostResult Open(const UploadUrl& target, platform::TlsContext* tls,
                         platform::AbortLatch& abort, int timeout_ms,
                         std::unique_ptr<Connection>* opened);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  platform::TcpSocket& socket() { return socket_; }
  platform::ByteStream& stream() {
    return session_ ? static_cast<platform::ByteStream&>(*session_) : plain_;
  }
  // The TLS session, or null for plain http.
  platform::TlsSession* session() { return session_.get(); }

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
  Connection(platform::TcpSocket socket, std::string peer);

  PostResult Connect(const UploadUrl& target, int timeout_ms);
  PostResult StartTls(platform::TlsContext& tls, const UploadUrl& target,
                      int timeout_ms);
  PostResult SendStreamedRequest(std::string_view head,
                                 const MultipartBody& body, int timeout_ms);

  platform::TcpSocket socket_;
  platform::SocketStream plain_;
  std::string peer_;  // host:port, for TLS failure texts
  std::unique_ptr<platform::TlsSession> session_;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_CONNECTION_H_
