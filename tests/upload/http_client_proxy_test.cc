// The HTTP client's ways to the receiver: through a proxy (a recording one
// that shows the exact bytes the client sends it, and the real squid of
// the "tls" fixture) for http and for https through CONNECT, around it for
// the NoProxy hosts, and over IPv6.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "config/proxy_settings.h"
#include "support/posting.h"
#include "support/scripted_server.h"
#include "support/squid_proxy.h"
#include "support/tls_servers.h"
#include "upload/http_client.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing::FreePort;
using testing::kAborted;
using testing::LastHttpsRequest;
using testing::MakeBody;
using testing::Outcome;
using testing::PostWithin;
using testing::Request;
using testing::ScriptedReply;
using testing::ScriptedServer;
using testing::SquidPort;
using testing::StartPost;
using Then = ScriptedReply::Then;

constexpr char kOk[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";

ProxySettings ProxyAt(const std::string& host, std::uint16_t port,
                      const std::string& user = "",
                      const std::string& password = "") {
  ProxySettings proxy;
  proxy.http = ProxyServer{host, port};
  proxy.https = proxy.http;
  proxy.user = user;
  proxy.password = password;
  return proxy;
}

std::string Name(const std::string& host, std::uint16_t port) {
  return host + ":" + std::to_string(port);
}

// The head of a request as a receiver got it, and its body.
std::string HeadOf(const std::string& request) {
  return request.substr(0, request.find("\r\n\r\n") + 2);
}
std::string BodyOf(const std::string& request) {
  return request.substr(request.find("\r\n\r\n") + 4);
}

// The http request goes to the proxy whole: the absolute URL in its
// request line, every other byte as a direct post has it, and the proxy's
// credentials in the place of a challenge's empty ones.
TEST(HttpClientProxyTest, TheProxyGetsTheAbsoluteUrlAndTheCredentials) {
  ScriptedServer proxy({{kOk}});
  static const struct {
    const char* url;
    const char* user;
    const char* password;
    const char* line;  // the request line's target
    const char* host;  // the Host header
    const char* extra;
  } cases[] = {
      {"http://receiver.invalid:8080/in/recv.php?id=7", "", "",
       "http://receiver.invalid:8080/in/recv.php?id=7", "receiver.invalid:8080",
       ""},
      {"http://u:pw@receiver.invalid/in", "alice", "pa:ss word",
       "http://receiver.invalid/in", "receiver.invalid",
       "Proxy-Authorization: Basic YWxpY2U6cGE6c3Mgd29yZA==\r\n"},
      {"http://[2001:db8::1]:81/in", "alice", "", "http://[2001:db8::1]:81/in",
       "[2001:db8::1]:81", "Proxy-Authorization: Basic YWxpY2U6\r\n"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    HttpClient client;
    client.UseProxy(ProxyAt("127.0.0.1", proxy.port(), c.user, c.password));
    const MultipartBody body = MakeBody("order1.txt", "line1\nline2\n");
    const Outcome outcome = PostWithin(client, c.url, body);
    EXPECT_TRUE(outcome.ok) << c.url << ": " << outcome.message;
    ASSERT_TRUE(proxy.WaitForClientClose(i, 10s)) << c.url;
    EXPECT_EQ(proxy.Connections()[i].received,
              Request(c.line, c.host, body, c.extra))
        << c.url;
  }
}

// https asks the proxy for a tunnel first: CONNECT with Host and the
// credentials, and a refusal fails the whole receiver with the proxy's
// status line.
TEST(HttpClientProxyTest, ARefusedTunnelNamesTheProxyAndItsAnswer) {
  ScriptedServer proxy({{"HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\n"
                         "no!\r\n"}});
  HttpClient client;
  client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
  client.UseProxy(ProxyAt("127.0.0.1", proxy.port(), "alice", "pw"));
  const Outcome outcome =
      PostWithin(client, "https://srv.invalid/in", MakeBody("a", "1"));
  const std::string name = Name("127.0.0.1", proxy.port());
  EXPECT_EQ(outcome.message,
            "Proxy " + name + " refused the tunnel: HTTP/1.1 403 Forbidden");
  EXPECT_EQ(outcome.result.failure, PostFailure::kProxyRefused);
  EXPECT_EQ(outcome.result.blame(), Blame::kReceiver);
  EXPECT_EQ(outcome.result.via, name);
  ASSERT_TRUE(proxy.WaitForClientClose(0, 10s));
  EXPECT_EQ(proxy.Connections()[0].received,
            "CONNECT srv.invalid:443 HTTP/1.0\r\n"
            "Host: srv.invalid:443\r\n"
            "Proxy-Authorization: Basic YWxpY2U6cHc=\r\n"
            "\r\n");
}

// The post's limit and the stop hold through a proxy as they do direct:
// a proxy that takes the request (or the CONNECT) and never answers.
TEST(HttpClientProxyTest, TimeoutAndAbortWorkThroughTheProxy) {
  ScriptedServer proxy({{"", std::string::npos, Then::kHold}});
  HttpClient client;
  client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
  client.UseProxy(ProxyAt("127.0.0.1", proxy.port()));
  client.SetTimeout(1);
  const MultipartBody body = MakeBody("a", "1");
  for (const char* url : {"http://srv.invalid/in", "https://srv.invalid/in"}) {
    const auto began = std::chrono::steady_clock::now();
    const Outcome outcome = PostWithin(client, url, body);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s + 5s) << url;
    EXPECT_EQ(outcome.message, "Read Timeout") << url;
    EXPECT_EQ(outcome.result.via, Name("127.0.0.1", proxy.port())) << url;
  }
  client.SetTimeout(0);
  auto post = StartPost(client, "https://srv.invalid/in", body);
  ASSERT_TRUE(proxy.WaitForRequest(2, 10s));
  EXPECT_EQ(post.wait_for(200ms), std::future_status::timeout);
  client.Abort();
  ASSERT_EQ(post.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(post.get().message, kAborted);
}

TEST(HttpClientProxyTest, AnUnreachableProxyGivesTheUsualSocketText) {
  const std::uint16_t port = FreePort();
  HttpClient client;
  client.UseProxy(ProxyAt("127.0.0.1", port));
  for (const char* url : {"http://srv.invalid/in", "https://srv.invalid/in"}) {
    const Outcome outcome = PostWithin(client, url, MakeBody("a", "1"));
    EXPECT_EQ(outcome.message, "Socket Error # 10061\r\nConnection refused.")
        << url;
    EXPECT_EQ(outcome.result.via, Name("127.0.0.1", port)) << url;
  }
  client.UseProxy(ProxyAt("proxy.invalid", port));
  EXPECT_EQ(
      PostWithin(client, "http://srv.invalid/in", MakeBody("a", "1")).message,
      "Socket Error # 11001\r\nHost not found.");
}

// A real proxy, squid. Over http it forwards the post in its own form
// (HTTP/1.1, its own headers added, the order changed, the credentials
// taken off), so the receiver sees the body byte for byte and every header
// the client set but the proxy's own.
TEST(HttpClientProxyTest, SquidForwardsAnHttpPost) {
  const std::uint16_t open = SquidPort("open");
  const std::uint16_t auth = SquidPort("auth");
  ASSERT_NE(open, 0) << "no squid (ctest starts it in fixture tls)";
  ScriptedServer receiver(
      {{"HTTP/1.0 201 Created\r\nContent-Length: 0\r\n\r\n"}});
  std::string every_byte;
  for (int i = 0; i < 70000; ++i) every_byte.push_back(static_cast<char>(i));
  const MultipartBody body = MakeBody("order1.txt", every_byte);
  const std::string host = Name("127.0.0.1", receiver.port());
  const std::string direct = Request("/in/recv.php?id=7", host, body);
  static const struct {
    const char* what;
    bool auth_port;
    bool with_user;
  } cases[] = {{"open port", false, false}, {"with credentials", true, true}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    HttpClient client;
    client.UseProxy(
        ProxyAt("127.0.0.1", c.auth_port ? auth : open,
                c.with_user ? testing::SquidUser() : "",
                c.with_user ? testing::SquidPassword() : ""));
    const Outcome outcome =
        PostWithin(client, receiver.Url("/in/recv.php?id=7"), body);
    ASSERT_TRUE(outcome.ok) << c.what << ": " << outcome.message;
    ASSERT_TRUE(receiver.WaitForRequest(i, 10s)) << c.what;
    const std::string got = receiver.Connections()[i].received;
    EXPECT_TRUE(BodyOf(got) == BodyOf(direct)) << c.what;
    const std::string head = HeadOf(got);
    EXPECT_EQ(head.rfind("POST /in/recv.php?id=7 HTTP/1.1\r\n", 0), 0u)
        << c.what << ": " << head;
    for (const std::string& line :
         {"Content-Type: multipart/form-data; boundary=" + body.Boundary(),
          "Content-Length: " + std::to_string(body.Size()), "Host: " + host,
          std::string("Accept: text/html, */*"),
          std::string("User-Agent: Mozilla/3.0 (compatible; Indy Library)")}) {
      EXPECT_NE(head.find("\r\n" + line + "\r\n"), std::string::npos)
          << c.what << ": " << line << " in\n"
          << head;
    }
    EXPECT_EQ(head.find("Proxy-Authorization"), std::string::npos) << head;
  }
}

TEST(HttpClientProxyTest, SquidRefusesWrongCredentials) {
  const std::uint16_t auth = SquidPort("auth");
  ASSERT_NE(auth, 0) << "no squid (ctest starts it in fixture tls)";
  ScriptedServer receiver({{kOk}});
  const std::uint16_t tls_port = testing::TlsServerPort("http");
  ASSERT_NE(tls_port, 0);
  const std::string name = Name("127.0.0.1", auth);
  static const struct {
    const char* user;
    const char* password;
  } cases[] = {{"", ""}, {"morvane", "wrong"}, {"nobody", "pa:ss word"}};
  for (const auto& c : cases) {
    HttpClient client;
    client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
    client.UseProxy(ProxyAt("127.0.0.1", auth, c.user, c.password));
    const Outcome http =
        PostWithin(client, receiver.Url("/in"), MakeBody("a", "1"));
    EXPECT_EQ(http.message, "HTTP/1.1 407 Proxy Authentication Required")
        << c.user;
    EXPECT_EQ(http.result.blame(), Blame::kReceiver);
    EXPECT_EQ(http.result.via, name);
    const Outcome https = PostWithin(
        client, "https://localhost:" + std::to_string(tls_port) + "/in",
        MakeBody("a", "1"));
    EXPECT_EQ(https.message,
              "Proxy " + name +
                  " refused the tunnel: HTTP/1.1 407 Proxy Authentication "
                  "Required")
        << c.user;
  }
  // None of them reached the receiver.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(receiver.Accepted(), 0u);
}

// https through squid's tunnel: the TLS server sees exactly the bytes of a
// direct post, and the certificate is checked for the URL's host, not the
// proxy's.
TEST(HttpClientProxyTest, HttpsGoesThroughSquidsTunnelVerifiedEndToEnd) {
  const std::uint16_t open = SquidPort("open");
  const std::uint16_t auth = SquidPort("auth");
  const std::uint16_t open6 = SquidPort("open6");
  const std::uint16_t tls_port = testing::TlsServerPort("http");
  const std::uint16_t untrusted = testing::TlsServerPort("untrusted");
  ASSERT_NE(open, 0) << "no squid (ctest starts it in fixture tls)";
  ASSERT_NE(tls_port, 0);
  static const struct {
    const char* what;
    std::string proxy_host;
    std::uint16_t proxy_port;
    bool with_user;
    std::string host;  // the receiver, as the URL writes it
  } cases[] = {
      {"open port", "127.0.0.1", open, false,
       "localhost:" + std::to_string(tls_port)},
      {"with credentials", "127.0.0.1", auth, true,
       "127.0.0.1:" + std::to_string(tls_port)},
      {"proxy over IPv6", "::1", open6, false,
       "localhost:" + std::to_string(tls_port)},
  };
  std::string every_byte;
  for (int i = 0; i < 70000; ++i) every_byte.push_back(static_cast<char>(i));
  for (const auto& c : cases) {
    HttpClient client;
    client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
    client.UseProxy(ProxyAt(c.proxy_host, c.proxy_port,
                            c.with_user ? testing::SquidUser() : "",
                            c.with_user ? testing::SquidPassword() : ""));
    const MultipartBody body = MakeBody("order1.txt", every_byte);
    const Outcome outcome =
        PostWithin(client, "https://" + c.host + "/in/recv.php?id=7", body);
    ASSERT_TRUE(outcome.ok) << c.what << ": " << outcome.message;
    // The proxy's credentials go to the proxy alone.
    const std::string got = LastHttpsRequest();
    EXPECT_TRUE(got == Request("/in/recv.php?id=7", c.host, body))
        << c.what << ": " << got.substr(0, got.find("\r\n\r\n"));
  }
  HttpClient client;
  client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
  client.UseProxy(ProxyAt("127.0.0.1", open));
  const std::string peer = "localhost:" + std::to_string(untrusted);
  const Outcome outcome =
      PostWithin(client, "https://" + peer + "/in", MakeBody("a", "1"));
  EXPECT_EQ(outcome.message.rfind("TLS connection to " + peer + " failed: ", 0),
            0u)
      << outcome.message;
  EXPECT_EQ(outcome.result.via, Name("127.0.0.1", open));
}

TEST(HttpClientProxyTest, SquidsAclRefusesATunnel) {
  const std::uint16_t open = SquidPort("open");
  ASSERT_NE(open, 0) << "no squid (ctest starts it in fixture tls)";
  HttpClient client;
  client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
  client.UseProxy(ProxyAt("127.0.0.1", open));
  const Outcome outcome = PostWithin(
      client, std::string("https://") + testing::kSquidRefusedHost + "/in",
      MakeBody("a", "1"));
  EXPECT_EQ(outcome.message, "Proxy " + Name("127.0.0.1", open) +
                                 " refused the tunnel: HTTP/1.1 403 Forbidden");
  EXPECT_EQ(outcome.result.blame(), Blame::kReceiver);
}

// A NoProxy host goes straight to the receiver: the request is the direct
// one, which squid would have changed.
TEST(HttpClientProxyTest, NoProxyHostsGoAroundSquid) {
  const std::uint16_t open = SquidPort("open");
  ASSERT_NE(open, 0) << "no squid (ctest starts it in fixture tls)";
  ScriptedServer receiver({{kOk}});
  const std::uint16_t tls_port = testing::TlsServerPort("http");
  static const struct {
    const char* no_proxy;
    bool direct;
  } cases[] = {{"127.0.0.1", true},
               {"intranet.lan,127.0.0.1", true},
               {"localhost", false},  // names are not looked up for this
               {"", false}};
  const MultipartBody body = MakeBody("a", "1");
  const std::string host = Name("127.0.0.1", receiver.port());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    ProxySettings proxy = ProxyAt("127.0.0.1", open);
    proxy.no_proxy = ParseNoProxy(c.no_proxy).value();
    HttpClient client;
    client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
    client.UseProxy(proxy);
    const Outcome outcome = PostWithin(client, receiver.Url("/in"), body);
    ASSERT_TRUE(outcome.ok) << c.no_proxy << ": " << outcome.message;
    EXPECT_EQ(outcome.result.via, "");
    ASSERT_TRUE(receiver.WaitForRequest(i, 10s));
    EXPECT_EQ(receiver.Connections()[i].received == Request("/in", host, body),
              c.direct)
        << c.no_proxy;
    // https alike, to a receiver that squid could reach too.
    const Outcome https = PostWithin(
        client, "https://" + Name("127.0.0.1", tls_port) + "/x", body);
    EXPECT_TRUE(https.ok) << c.no_proxy << ": " << https.message;
  }
}

// IPv6 on its own: a literal in the URL reaches a receiver on ::1, with the
// Host header as written, and TLS checks the certificate's IPv6 address.
TEST(HttpClientIpv6Test, ALiteralReachesAReceiverOnTheIpv6Loopback) {
  ScriptedServer receiver({{kOk}}, IpAddress::Family::kIpv6);
  ASSERT_NE(receiver.port(), 0) << "no IPv6 loopback here";
  HttpClient client;
  const MultipartBody body = MakeBody("a.txt", "v");
  const std::string url =
      "http://[0:0::1]:" + std::to_string(receiver.port()) + "/in";
  const Outcome outcome = PostWithin(client, url, body);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  ASSERT_TRUE(receiver.WaitForRequest(0, 10s));
  EXPECT_EQ(receiver.Connections()[0].received,
            Request("/in", "[0:0::1]:" + std::to_string(receiver.port()), body));

  const std::uint16_t named = testing::TlsServerPort("http6");
  const std::uint16_t unnamed = testing::TlsServerPort("ip6");
  ASSERT_NE(named, 0) << "no TLS servers (ctest starts them as fixture tls)";
  client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
  const std::string host = "[::1]:" + std::to_string(named);
  const Outcome https = PostWithin(client, "https://" + host + "/in", body);
  ASSERT_TRUE(https.ok) << https.message;
  EXPECT_EQ(LastHttpsRequest(), Request("/in", host, body));
  // A certificate that names 127.0.0.1 only is not one for ::1.
  const std::string other = "[::1]:" + std::to_string(unnamed);
  const Outcome mismatch = PostWithin(client, "https://" + other + "/", body);
  EXPECT_EQ(mismatch.result.failure, PostFailure::kTls) << mismatch.message;
  EXPECT_EQ(mismatch.message.rfind("TLS connection to " + other + " failed: ", 0),
            0u)
      << mismatch.message;
}

}  // namespace
}  // namespace morvane
