// HttpClient: the one HTTP client of every upload. Posts a multipart body as
// HTTP/1.0 (for https inside a verified TLS connection, with the same
// bytes; through a proxy where the settings say so), reads the answer and
// returns what became of the post: success (a 2xx answer without a
// redirect; the answer is read and dropped) or the failure, with the
// message the upload cycle logs. A connection whose answer lets it stay
// open carries a later post that takes the same way; cookies and Basic
// challenge records last as long as the client.
//
// Post() may run on several threads at once, each post on a connection of
// its own; the kept connections, the cookies, the challenge records and the
// TLS context are shared under one lock. Abort() may come from any thread:
// it fails every post in flight and every later one until Arm().
// Disconnect() may come from any thread too; it never touches the
// connection of a post in flight. The settings change only while no post
// runs.
#ifndef MORVANE_UPLOAD_HTTP_CLIENT_H_
#define MORVANE_UPLOAD_HTTP_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/proxy_settings.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "upload/cookie_store.h"
#include "upload/multipart_body.h"
#include "upload/post_result.h"

namespace morvane {

class AnswerReader;
class Connection;
struct Route;
struct UploadUrl;

class HttpClient final {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Posts `body` to `url`. Only running out of memory raises.
  // `request_sent`, when given, is called once the whole request is out and
  // before the answer is read, so that work which doesn't need the answer
  // overlaps the receiver's; the answer's time limit runs meanwhile.
  //
  // With KeepAlive on, a connection that an earlier answer kept open carries
  // the post; if it fails before any byte of the answer came (the receiver
  // closed it while it was idle), the post is sent once more on a new
  // connection and only that outcome counts. `body` must then be one that
  // can be sent again (a streamed value is rewound).
  PostResult Post(const std::string& url, const MultipartBody& body,
                  const std::function<void()>& request_sent = {});

  // Every post in flight fails at once with socket error 10053, and so does
  // every post until Arm(). Never waits.
  void Abort();
  // Posts go out again. Only while no post runs (at a start).
  void Arm();

  // The PEM file of the only CAs that https posts trust; empty: the
  // system's store. The file is read at the next https post (again after
  // a failure, so a repaired file needs no restart) and then kept, so that
  // later posts resume the TLS session. Closes the kept connections. Only
  // while no post runs.
  void UseCaFile(const std::string& ca_file);

  // The limit of every later post, in seconds (0: none): for the
  // connection attempt, for each wait for the receiver to take request
  // bytes, and for the whole answer after the last request byte. Only while
  // no post runs.
  void SetTimeout(std::int32_t seconds);

  // The proxy that later posts go through, and the hosts that go direct.
  // Only while no post runs.
  void UseProxy(const ProxySettings& proxy) { proxy_ = proxy; }

  // On (the default): a connection whose answer said keep-alive carries the
  // next post, over TLS too. Off: it is closed just before the next post
  // (a TLS one at once, with close_notify), so every post has a connection
  // of its own. Only while no post runs.
  void SetKeepAlive(bool keep_alive) { keep_alive_ = keep_alive; }
  // How many connections stay open between posts at most: one for each
  // post that may run at once. Only while no post runs.
  void SetConnections(int count);

  // Closes every connection that an answer let stay open (a TLS one with
  // close_notify first, so that its session can be resumed). Without one
  // it does nothing.
  void Disconnect();

 private:
  // The TLS context, made at the first https post; fails for a CAFile that
  // can't be used.
  PostResult Tls(platform::TlsContext** context);
  // The post over a kept connection to the same place along `route`, or a
  // new one; a kept one the receiver had closed is replaced once.
  PostResult PostAlong(const UploadUrl& target, const Route& route,
                       platform::TlsContext* tls, const MultipartBody& body,
                       const std::function<void()>& request_sent);
  // A new connection along `route`.
  PostResult Open(const UploadUrl& target, const Route& route,
                  platform::TlsContext* tls,
                  std::unique_ptr<Connection>* connection);
  // A kept connection to `key` that is still fit for a request, or null.
  std::unique_ptr<Connection> TakeKept(const std::string& key);
  void Keep(const std::string& key, std::unique_ptr<Connection> connection);
  // Sends the request and reads the answer over an open connection; *keep
  // tells whether the answer lets it stay open for the next post,
  // *answered whether any byte of an answer came.
  PostResult Exchange(const UploadUrl& target, const MultipartBody& body,
                      Connection& connection,
                      const std::function<void()>& request_sent, bool* keep,
                      bool* answered);
  // Reads the answer off `connection`; *keep as for Exchange.
  PostResult ReadAnswer(const UploadUrl& target, AnswerReader& reader,
                        Connection& connection, bool* keep);

  platform::AbortLatch abort_;
  // The settings, changed only while no post runs.
  int timeout_ms_ = 120 * 1000;  // < 0: none
  bool keep_alive_ = true;
  std::size_t most_kept_ = 1;

  struct Kept {
    std::string key;  // where it leads: scheme, host and port
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point since;  // idle from then on
  };

  // Guards what the posts share.
  std::mutex mu_;
  std::string ca_file_;
  // Declared before the kept connections, whose sessions it must outlive.
  std::unique_ptr<platform::TlsContext> tls_;
  ProxySettings proxy_;
  // Connections that answers let stay open, the latest last. A post takes
  // one out while it uses it.
  std::vector<Kept> kept_;
  CookieStore cookies_;
  bool basic_challenge_ = false;
  bool proxy_basic_challenge_ = false;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_HTTP_CLIENT_H_
