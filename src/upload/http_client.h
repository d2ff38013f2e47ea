// HttpClient: the one HTTP client of every upload. Posts a multipart body as
// HTTP/1.0 over a new TCP connection (for https inside a verified TLS
// connection, with the same bytes; through a proxy where the settings say
// so), reads the answer and returns what became of the post: success (a
// 2xx answer without a redirect; the answer is read and dropped) or the
// failure, with the message the upload cycle logs. Cookies and Basic
// challenge records last as long as the client.
//
// One thread posts. Abort() may come from any thread: it fails the post in
// flight and every later one until Arm(). Disconnect() may come from any
// thread too; it never touches the connection of a post in flight.
#ifndef MORVANE_UPLOAD_HTTP_CLIENT_H_
#define MORVANE_UPLOAD_HTTP_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/proxy_settings.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "upload/cookie_store.h"
#include "upload/multipart_body.h"
#include "upload/post_result.h"

namespace morvane {

class Connection;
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
  PostResult Post(const std::string& url, const MultipartBody& body,
                  const std::function<void()>& request_sent = {});

  // The post in flight fails at once with socket error 10053, and so does
  // every post until Arm(). Never waits.
  void Abort();
  // Posts go out again. Only while no post runs (at a start).
  void Arm();

  // The PEM file of the only CAs that https posts trust; empty: the
  // system's store. The file is read at the next https post (again after
  // a failure, so a repaired file needs no restart) and then kept, so that
  // later posts resume the TLS session. Only while no post runs.
  void UseCaFile(const std::string& ca_file);

  // The limit of every later post, in seconds (0: none): for the
  // connection attempt, for each wait for the receiver to take request
  // bytes, and for the whole answer after the last request byte. Only while
  // no post runs.
  void SetTimeout(std::int32_t seconds);

  // The proxy that later posts go through, and the hosts that go direct.
  // Only while no post runs.
  void UseProxy(const ProxySettings& proxy) { proxy_ = proxy; }

  // Closes the connection that the last answer let stay open, shutting
  // down its sending side first. Without one it does nothing.
  void Disconnect();

 private:
  // The TLS context, made at the first https post; fails for a CAFile that
  // can't be used.
  PostResult Tls(platform::TlsContext** context);
  // Sends the request and reads the answer over an open connection; *keep
  // tells whether the answer lets it stay open for the next post.
  PostResult Exchange(const UploadUrl& target, const MultipartBody& body,
                      Connection& connection,
                      const std::function<void()>& request_sent, bool* keep);

  platform::AbortLatch abort_;
  int timeout_ms_ = 120 * 1000;  // < 0: none

  // Guards the kept connection, which Disconnect may close from any thread;
  // a post takes it out first.
  std::mutex mu_;
  std::unique_ptr<Connection> kept_;

  // Used by the posting thread only.
  std::string ca_file_;
  std::unique_ptr<platform::TlsContext> tls_;
  ProxySettings proxy_;
  CookieStore cookies_;
  bool basic_challenge_ = false;
  bool proxy_basic_challenge_ = false;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_HTTP_CLIENT_H_
