// What the HTTP client's tests post and expect: a body made at a fixed
// moment, the request a receiver must see byte for byte, a post that can't
// hang the test, and the last request the TLS "http" servers stored. Test
// threads only.
#ifndef MORVANE_TESTS_SUPPORT_POSTING_H_
#define MORVANE_TESTS_SUPPORT_POSTING_H_

#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <utility>

#include "support/fixed_clock.h"
#include "support/tcp_listener.h"
#include "support/tls_servers.h"
#include "upload/http_client.h"
#include "upload/multipart_body.h"

namespace morvane::testing {

// Its boundary: made on 2 January 2025 at 13:04:05.678.
inline constexpr char kBoundary[] = "--------010225130405678";

inline constexpr char kAborted[] =
    "Socket Error # 10053\r\nSoftware caused connection abort.";

inline MultipartBody MakeBody(const std::string& name, std::string value) {
  FixedClock clock(At(2025, 1, 2, 13, 4, 5, 678));
  MultipartBody body(clock);
  body.AddField(name, std::move(value));
  return body;
}

inline std::string BodyBytes(const MultipartBody& body) {
  return body.Head() + body.Value() + body.Tail();
}

// The request the server must see, byte for byte: `extra` holds the
// optional headers after User-Agent.
inline std::string Request(const std::string& target, const std::string& host,
                           const MultipartBody& body,
                           const std::string& extra = "") {
  std::string request = "POST " + target + " HTTP/1.0\r\n";
  request += "Connection: keep-alive\r\n";
  request +=
      "Content-Type: multipart/form-data; boundary=" + body.Boundary() + "\r\n";
  request += "Content-Length: " + std::to_string(body.Size()) + "\r\n";
  if (!host.empty()) request += "Host: " + host + "\r\n";
  request += "Accept: text/html, */*\r\n";
  request += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  request += extra;
  request += "\r\n";
  return request + BodyBytes(body);
}

struct Outcome {
  bool ok = false;
  std::string message;
  PostResult result;
};

// Posts on another thread so that a post that would wait without end fails
// the test instead of hanging it.
inline Outcome PostWithin(
    HttpClient& client, const std::string& url, const MultipartBody& body,
    std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto post = std::async(std::launch::async, [&]() -> Outcome {
    PostResult result = client.Post(url, body);
    return {result.ok(), result.message, result};
  });
  if (post.wait_for(limit) == std::future_status::ready) return post.get();
  client.Abort();
  post.get();
  client.Arm();
  return {false, "<still waiting after the time limit>", {}};
}

// Posts on another thread and hands the post back unfinished.
inline std::future<Outcome> StartPost(HttpClient& client,
                                      const std::string& url,
                                      const MultipartBody& body) {
  return std::async(std::launch::async, [&client, url, &body]() -> Outcome {
    PostResult result = client.Post(url, body);
    return {result.ok(), result.message, result};
  });
}

// A loopback port where nothing listens (at the moment of the call).
inline std::uint16_t FreePort() {
  platform::AbortLatch unused;
  Result<TcpListener> listener = TcpListener::Listen(0, unused);
  return listener.ok() ? listener->Port() : 0;
}

// What the fixture's "http" (or "http6") TLS server stored of the last
// request it took.
inline std::string LastHttpsRequest() {
  std::ifstream file(TlsServersFolder() + "http-received", std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_POSTING_H_
