// HttpClient: the one HTTP client of every upload. Posts a multipart body as
// HTTP/1.0 over a new TCP connection, reads the answer, and either returns
// (a 2xx answer without a redirect; the answer is read and dropped) or raises
// an Exception whose message the upload cycle logs. Cookies and Basic
// challenge records last as long as the client.
//
// One thread posts; Disconnect may come from another thread at any time and
// aborts a post in flight (its socket is shut down; only the posting thread
// closes it).
#ifndef MORVANE_UPLOAD_HTTP_CLIENT_H_
#define MORVANE_UPLOAD_HTTP_CLIENT_H_

#include <memory>
#include <string>

#include "upload/multipart_body.h"

namespace morvane {

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Posts `body` to `url`. Returns on success; raises on every failure.
  void Post(const std::string& url, const MultipartBody& body);

  // Closes an open connection (shutting down the sending side first) and
  // aborts a post in flight on another thread. Without a connection it does
  // nothing. Never raises.
  void Disconnect();

 private:
  struct State;
  void PostOnce(const std::string& url, const MultipartBody& body);

  std::unique_ptr<State> state_;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_HTTP_CLIENT_H_
