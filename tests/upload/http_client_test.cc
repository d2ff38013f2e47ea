/*
 * Drives HttpClient against local test servers and checks the multipart POST requests it sends,
 * byte for byte, along with the outcome it reports for each kind of answer. Tests start a
 * ScriptedServer whose scripted replies are used in order. They post through PostWithin, or
 * through StartPost, which returns a std::future, and then compare each connection's received
 * bytes with the Request helper's rendering of the expected head and body. State carries across
 * posts on one HttpClient: kept connections, cookies, Basic credentials and the abort that Abort
 * sets and Arm clears. The TLS tests need servers started outside the test, found through
 * TlsServerPort and TlsServersFolder, and fail at once with a hint when none run.
 */
#include "upload/http_client.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/tls.h"
#include "support/concurrent_server.h"
#include "support/fixed_clock.h"
#include "support/posting.h"
#include "support/scripted_server.h"
#include "support/tcp_listener.h"
#include "support/temp_dir.h"
#include "support/tls_servers.h"
#include "support/wine.h"
#include "upload/host_address.h"
#include "upload/multipart_body.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing::FreePort;
using testing::kAborted;
using testing::kBoundary;
using testing::LastHttpsRequest;
using testing::MakeBody;
using testing::Outcome;
using testing::PostWithin;
using testing::Request;
using testing::ScriptedReply;
using testing::ScriptedServer;
using testing::StartPost;
using testing::TcpListener;
using Then = ScriptedReply::Then;

// A 200 answer whose 2-byte body "ok" matches its Content-Length, so the client reads it whole and
// the post succeeds.
constexpr char kOkAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

template <typename Server>
std::string HostOf(const Server& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

TEST(HttpClientTest, WorkedExampleReachesTheServerByteForByte) {
  ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
  HttpClient client;
  MultipartBody body = MakeBody("order1.txt", "line1\nline2\n");
  Outcome outcome = PostWithin(client, server.Url("/in/recv.php?id=7"), body);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  ASSERT_TRUE(server.WaitForClientClose(0, 10s));
  // The value gets a blank line appended after it, so "\r\n\r\n" comes before the closing
  // delimiter rather than a single CR LF.
  const std::string expected_body =
      "--" + std::string(kBoundary) +
      "\r\nContent-Disposition: form-data; name=\"order1.txt\"\r\n\r\n"
      "line1\nline2\n\r\n\r\n--" +
      kBoundary + "--\r\n";
  // The fixed text around the two boundary copies is 79 bytes (2 + 55 + 18 + 4), so 125 also pins
  // kBoundary at 23 characters; a change to either fails here first, with a short message.
  ASSERT_EQ(expected_body.size(), 125u);
  // The request line says HTTP/1.0 even though it asks for keep-alive, the head fields come in
  // exactly this order, and Content-Length counts only the multipart body.
  EXPECT_EQ(server.Connections()[0].received,
            "POST /in/recv.php?id=7 HTTP/1.0\r\n"
            "Connection: keep-alive\r\n"
            "Content-Type: multipart/form-data; boundary=" +
                std::string(kBoundary) +
                "\r\n"
                "Content-Length: 125\r\n"
                "Host: " +
                HostOf(server) +
                "\r\n"
                "Accept: text/html, */*\r\n"
                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                "\r\n" +
                expected_body);
}

TEST(HttpClientTest, LargeValueWithEveryByteArrivesWhole) {
  std::string value;
  // 3 MiB plus 17 bytes, so the send spans many socket writes and ends off any power-of-two size.
  // Multiplying by 7, an odd number, reaches all 256 byte values within each block of 256 indexes,
  // and adding i / 256 shifts the pattern from block to block, so NUL, CR, LF and high bytes all
  // appear.
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) {
    value.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  }
  ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\n"}});
  HttpClient client;
  MultipartBody body = MakeBody("big.txt", value);
  Outcome outcome = PostWithin(client, server.Url("/"), body);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  ASSERT_TRUE(server.WaitForClientClose(0, 10s));
  const std::string received = server.Connections()[0].received;
  // Compared with == rather than EXPECT_EQ so that a mismatch prints only the size, not two
  // strings of several megabytes.
  EXPECT_TRUE(received == Request("/", HostOf(server), body))
      << "received " << received.size() << " bytes";
}

TEST(HttpClientTest, WholeRequestGoesOutBeforeAnEarlyAnswerIsRead) {
  // The server sends its answer at once without reading the request, then holds. The client must
  // still write the whole 200000-byte body before it takes the answer, so the received size equals
  // the full request.
  ScriptedReply early;
  early.send = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  early.read_request = false;
  early.then = Then::kHold;
  ScriptedServer server({early});
  HttpClient client;
  MultipartBody body = MakeBody("f.txt", std::string(200000, 'x'));
  Outcome outcome = PostWithin(client, server.Url("/x"), body);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  ASSERT_TRUE(server.WaitForClientClose(0, 10s));
  EXPECT_EQ(server.Connections()[0].received.size(),
            Request("/x", HostOf(server), body).size());
}

TEST(HttpClientTest, UrlFormsReachTheServerAsTheyShould) {
  ScriptedServer server({{"HTTP/1.0 204 No Content\r\n\r\n"}});
  const std::string port = std::to_string(server.port());
  // Each row splits a URL around the server's port; target is the expected request-line path and
  // host the expected Host value. The rows show the scheme matched without regard to case and the
  // host kept as written. They also show an empty path sent as /, user info and a #fragment
  // dropped for http, backslashes turned into slashes, and an unknown scheme posted as plain HTTP
  // with its fragment kept.
  static const struct {
    const char* before_port;
    const char* after_port;
    const char* target;
    const char* host;  // "@" stands for the port
  } cases[] = {
      {"http://127.0.0.1:", "/in/recv.php?id=7", "/in/recv.php?id=7",
       "127.0.0.1:@"},
      {"HTTP://LocalHost:", "", "/", "LocalHost:@"},
      {"http://user:pw@127.0.0.1:", "/a.php#top", "/a.php", "127.0.0.1:@"},
      {"http:\\\\127.0.0.1:", "\\in\\recv.php", "/in/recv.php", "127.0.0.1:@"},
      {"gopher://127.0.0.1:", "/g?q=1#f", "/g?q=1#f", "127.0.0.1:@"},
  };
  HttpClient client;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    std::string url = c.before_port + port + c.after_port;
    std::string host = c.host;
    // Every host pattern holds exactly one @, so find never returns npos here.
    host.replace(host.find('@'), 1, port);
    MultipartBody body = MakeBody("u.txt", "v");
    Outcome outcome = PostWithin(client, url, body);
    EXPECT_TRUE(outcome.ok) << url << ": " << outcome.message;
    // One client serves all rows, and no answer says keep-alive, so row i arrives on connection i.
    ASSERT_TRUE(server.WaitForClientClose(i, 10s)) << url;
    EXPECT_EQ(server.Connections()[i].received, Request(c.target, host, body))
        << url;
  }
}

TEST(HttpClientTest, UrlFailuresComeBeforeAnyConnection) {
  ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\n"}});
  const std::string port = std::to_string(server.port());
  // The https and http rows fail on the port text with the integer conversion's message, and the
  // ftp row fails with an empty message; no row may open a connection.
  static const struct {
    const char* scheme;
    const char* port_text;  // "@" stands for the server's port
    const char* message;
  } cases[] = {
      {"https", "8o", "'8o' is not a valid integer value"},
      {"ftp", "", ""},
      {"http", "8o", "'8o' is not a valid integer value"},
  };
  HttpClient client;
  for (const auto& c : cases) {
    std::string port_text = c.port_text;
    if (port_text == "@") port_text = port;
    std::string url = std::string(c.scheme) + "://127.0.0.1" +
                      (port_text.empty() ? "" : ":" + port_text) + "/in.php";
    Outcome outcome = PostWithin(client, url, MakeBody("u.txt", "v"));
    EXPECT_FALSE(outcome.ok) << url;
    EXPECT_EQ(outcome.message, c.message) << url;
  }
  // Gives a connection that was opened by mistake time to reach the accept loop before the count
  // is read.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.Accepted(), 0u);
}

// `count` header lines "X-<n>: v" (each with its CR LF).
std::string HeaderLines(int count) {
  std::string lines;
  for (int n = 0; n < count; ++n) lines += "X-" + std::to_string(n) + ": v\r\n";
  return lines;
}

TEST(HttpClientTest, AnswersEndThePostAsTheyShould) {
  // 16385 bytes is one over the longest line the client reads, and 16384 passes, so the limit
  // counts the line without its CR LF.
  const std::string long_line(16385, 'a');
  const std::string longest_line(16384, 'a');
  // Status line (15) + four 16003-byte lines + "Content-Length: 0" (17) +
  // this filler: exactly 65536 bytes of head text without line ends.
  const std::string big_lines = [] {
    std::string lines;
    for (int n = 0; n < 4; ++n)
      lines += "X: " + std::string(16000, 'a') + "\r\n";
    return lines;
  }();
  // 1489 is what remains to reach exactly 65536: 65536 - 15 - 4 * 16003 - 17 - 3 for the "Y: "
  // prefix.
  const std::string filler = "Y: " + std::string(1489, 'b');
  // Rows cover how the end of an answer is found (length, chunked with an extension, close, cut
  // short), which statuses succeed, what message each failure carries, and the head limits of 100
  // lines and 65536 bytes. A 100 answer before the final one is skipped, but 101 fails, and a
  // Location header on a 2xx answer is ignored. A close inside a failing answer's headers still
  // reports its status line, while inside a 2xx answer it gives Undefined situation.
  static const struct {
    const char* name;
    std::string send;
    Then then;
    bool ok;
    std::string message;
  } cases[] = {
      {"200 with length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
       Then::kHold, true, ""},
      {"200 chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5 ext\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
       Then::kHold, true, ""},
      {"200 until close", "HTTP/1.0 200 OK\r\n\r\nall of this is the body",
       Then::kClose, true, ""},
      {"200 length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       Then::kHold, true, ""},
      {"200 length cut short by close",
       "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\nshort", Then::kClose,
       true, ""},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", Then::kHold, true, ""},
      {"100 then 200",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
       "0\r\n\r\n",
       Then::kHold, true, ""},
      {"header continuation",
       "HTTP/1.1 200 OK\r\nX-Long: a\r\n\tb\r\nContent-Length: 0\r\n\r\n",
       Then::kHold, true, ""},
      {"201 with Location",
       "HTTP/1.1 201 Created\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n",
       Then::kHold, true, ""},
      {"200 with Location",
       "HTTP/1.1 200 OK\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n",
       Then::kHold, true, ""},
      {"301", "HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\n\r\nmoved",
       Then::kClose, false, "HTTP/1.1 301 Moved Permanently"},
      {"302 without Location",
       "HTTP/1.0 302 Found\r\nContent-Length: 0\r\n\r\n", Then::kHold, false,
       "HTTP/1.0 302 Found"},
      {"304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n",
       Then::kHold, false, "HTTP/1.1 304 Not Modified"},
      {"404 with a body",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
       Then::kHold, false, "HTTP/1.1 404 Not Found"},
      {"500 body until close",
       "HTTP/1.1 500 Internal Server Error\r\n\r\n" + std::string(100000, 'e'),
       Then::kClose, false, "HTTP/1.1 500 Internal Server Error"},
      {"500 with a stalling body",
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\npart",
       Then::kHold, false, "Read Timeout"},
      {"101", "HTTP/1.1 101 Switching Protocols\r\n\r\n", Then::kClose, false,
       "HTTP/1.1 101 Switching Protocols"},
      {"no code", "HELLO THERE\r\n\r\n", Then::kClose, false, "HELLO THERE"},
      {"401", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n",
       Then::kHold, false, "HTTP/1.1 401 Unauthorized"},
      {"status line too long", long_line + "\r\n\r\n", Then::kClose, false,
       "Max line length exceeded."},
      {"header line too long",
       "HTTP/1.1 200 OK\r\nX: " + long_line + "\r\n\r\n", Then::kClose, false,
       "Max line length exceeded."},
      {"longest line allowed", longest_line + "\r\n\r\n", Then::kClose, false,
       longest_line},
      {"close before status", "", Then::kClose, false,
       "Connection Closed Gracefully."},
      {"close inside status", "HTTP/1.1 200 O", Then::kClose, false,
       "Connection Closed Gracefully."},
      {"close right after status", "HTTP/1.1 200 OK\r\n", Then::kClose, false,
       "Connection Closed Gracefully."},
      {"close inside 2xx headers", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n",
       Then::kClose, false, "Undefined situation"},
      {"close inside 404 headers", "HTTP/1.1 404 Not Found\r\nServer: x\r\n",
       Then::kClose, false, "HTTP/1.1 404 Not Found"},
      {"100 header lines allowed",
       "HTTP/1.1 200 OK\r\n" + HeaderLines(99) + "Content-Length: 0\r\n\r\n",
       Then::kHold, true, ""},
      {"101 header lines",
       "HTTP/1.1 200 OK\r\n" + HeaderLines(100) + "Content-Length: 0\r\n\r\n",
       Then::kClose, false, "Answer header too large"},
      {"continuation lines count",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX: a\r\n" +
           [] {
             // One X line plus 99 continuations plus Content-Length makes 101 lines, one over the
             // limit, so continuation lines count as lines of their own.
             std::string lines;
             for (int n = 0; n < 99; ++n) lines += "\tb\r\n";
             return lines;
           }() +
           "\r\n",
       Then::kClose, false, "Answer header too large"},
      {"endless header lines of a failing answer",
       "HTTP/1.1 404 Not Found\r\n" + HeaderLines(5000), Then::kHold, false,
       "Answer header too large"},
      {"64 KiB head allowed",
       "HTTP/1.1 200 OK\r\n" + big_lines + "Content-Length: 0\r\n" + filler +
           "\r\n\r\n",
       Then::kHold, true, ""},
      {"head one byte over 64 KiB",
       "HTTP/1.1 200 OK\r\n" + big_lines + "Content-Length: 0\r\n" + filler +
           "b\r\n\r\n",
       Then::kClose, false, "Answer header too large"},
      {"reset while waiting", "", Then::kReset, false,
       "Socket Error # 10054\r\nConnection reset by peer."},
  };
  for (const auto& c : cases) {
    if (c.then == Then::kReset && testing::RunningUnderWine()) {
      // Wine 8 closes a socket with a zero linger time gracefully, so the
      // client reads an orderly end instead of the reset.
      std::printf("[ SKIPPED  ] %s: Wine sends no reset\n", c.name);
      continue;
    }
    // A fresh server and client for each row keep the rows independent of each other.
    ScriptedServer server({{c.send, std::string::npos, c.then}});
    HttpClient client;
    MultipartBody body = MakeBody("a.txt", "value");
    Outcome outcome = PostWithin(client, server.Url("/r"), body);
    EXPECT_EQ(outcome.ok, c.ok) << c.name << ": " << outcome.message;
    EXPECT_EQ(outcome.message, c.message) << c.name;
    // No answer keeps the connection, so the server sees the client end
    // every one that it did not reset itself.
    if (c.then != Then::kReset) {
      EXPECT_TRUE(server.WaitForClientClose(0, 10s)) << c.name;
    }
    // Every row, failing or not, sent the whole request exactly once, and Accepted being 1 shows
    // that no failure is retried on a new connection.
    EXPECT_EQ(server.Connections()[0].received,
              Request("/r", HostOf(server), body))
        << c.name;
    EXPECT_EQ(server.Accepted(), 1u) << c.name;
  }
}

TEST(HttpClientTest, SocketFailuresCarryWindowsSocketsNumbers) {
  HttpClient client;
  MultipartBody body = MakeBody("a.txt", "v");
  // FreePort yields a port with nothing listening, so the connect is refused; 0 means no such port
  // was found.
  std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  Outcome refused = PostWithin(
      client, "http://127.0.0.1:" + std::to_string(port) + "/", body);
  EXPECT_EQ(refused.message, "Socket Error # 10061\r\nConnection refused.");
  // The .invalid top-level domain is reserved and never resolves, which gives the host-not-found
  // number.
  Outcome unknown =
      PostWithin(client, "http://no-such-host.invalid/in.php", body);
  EXPECT_EQ(unknown.message, "Socket Error # 11001\r\nHost not found.");
}

TEST(HttpClientTest, ResetWhileSendingFailsWithTheSendError) {
  ScriptedReply reset;
  reset.read_request = false;
  reset.then = Then::kReset;
  ScriptedServer server({reset});
  HttpClient client;
  // 64 MiB (64 << 20) is far more than socket buffers hold, so the send is still running when the
  // reset lands. Which of the three errors appears depends on when the send notices the reset, so
  // any of them is accepted.
  MultipartBody body = MakeBody("big.txt", std::string(64 << 20, 'z'));
  Outcome outcome = PostWithin(client, server.Url("/"), body);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.message ==
                  "Socket Error # 10054\r\nConnection reset by peer." ||
              outcome.message ==
                  "Socket Error # 10058\r\nCannot send or receive after "
                  "socket is closed." ||
              outcome.message ==
                  "Socket Error # 10053\r\nSoftware caused connection abort.")
      << outcome.message;
}

// An answer that says keep-alive lets its connection carry the next post;
// any other makes the next post open a connection of its own.
TEST(HttpClientTest, KeepAliveCarriesTheNextPostOverTheSameConnection) {
  // Header names and values match without regard to case, surrounding blanks are trimmed, and
  // Proxy-Connection counts like Connection. The value must be keep-alive alone: a list that also
  // names upgrade does not keep the connection.
  static const struct {
    const char* header;
    bool kept;
  } cases[] = {
      {"Connection: keep-alive\r\n", true},
      {"connection:   Keep-Alive  \r\n", true},
      {"Proxy-Connection: KEEP-ALIVE\r\n", true},
      // A continuation line joins the header before it.
      {"Connection:\r\n\tkeep-alive\r\n", true},
      {"Connection: keep-alive,\r\n upgrade\r\n", false},
      {"Connection: close\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string answer = std::string("HTTP/1.1 200 OK\r\n") + c.header +
                               "Content-Length: 2\r\n\r\nok";
    // kKeep leaves the server's side open after each answer, so whether the connection is reused
    // is up to the client.
    ScriptedServer server({{answer, std::string::npos, Then::kKeep}});
    HttpClient client;
    MultipartBody bodies[] = {MakeBody("a", "1"), MakeBody("b", "2"),
                              MakeBody("c", "3")};
    for (const MultipartBody& body : bodies) {
      ASSERT_TRUE(PostWithin(client, server.Url("/in"), body).ok);
    }
    const std::string host = HostOf(server);
    if (c.kept) {
      // Lets any extra connection the client opened reach the server before Accepted is read.
      std::this_thread::sleep_for(200ms);
      ASSERT_EQ(server.Accepted(), 1u);
      const testing::ConnectionRecord kept = server.Connections()[0];
      EXPECT_EQ(kept.requests, 3u);
      EXPECT_FALSE(kept.client_closed);
      // The request bytes are those of a post on a connection of its own.
      EXPECT_EQ(kept.received, Request("/in", host, bodies[0]) +
                                   Request("/in", host, bodies[1]) +
                                   Request("/in", host, bodies[2]));
      // A kept connection stays open after the last post until Disconnect closes it.
      client.Disconnect();
      EXPECT_TRUE(server.WaitForClientClose(0, 10s));
    } else {
      // Without keep-alive the client closes each connection after its answer, so the close of
      // connection 2 marks all three posts as done.
      ASSERT_TRUE(server.WaitForClientClose(2, 10s));
      const auto connections = server.Connections();
      ASSERT_EQ(connections.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(connections[i].received, Request("/in", host, bodies[i]));
      }
    }
  }
}

// KeepAlive off: the old pattern, every post on a connection of its own; a
// connection the answer kept stays open until the next post begins.
TEST(HttpClientTest, WithoutKeepAliveTheKeptConnectionClosesBeforeTheNextPost) {
  ScriptedServer server({{"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"
                          "Content-Length: 2\r\n\r\nok",
                          std::string::npos, Then::kKeep}});
  HttpClient client;
  // With keep-alive off, a connection the answer kept is not reused, but it is closed only when
  // the next post begins.
  client.SetKeepAlive(false);
  MultipartBody body = MakeBody("a", "1");
  for (std::size_t post = 0; post < 3; ++post) {
    ASSERT_TRUE(PostWithin(client, server.Url("/"), body).ok) << post;
    // The wait lets any close the client made reach the server: this post's connection must still
    // be open, and the previous one must be closed.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(server.Connections()[post].client_closed) << post;
    if (post > 0) {
      EXPECT_TRUE(server.Connections()[post - 1].client_closed) << post;
    }
  }
  const auto connections = server.Connections();
  ASSERT_EQ(connections.size(), 3u);
  for (const auto& connection : connections) {
    EXPECT_EQ(connection.requests, 1u);
  }
}

// A receiver that ends a kept connection while it is idle, or says
// something nobody asked for on it: the next post sees that before it
// sends anything and takes a new connection; stray bytes never pass for its
// answer.
TEST(HttpClientTest, AKeptConnectionTheReceiverEndedIsNotUsed) {
  const std::string kept_ok =
      "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n"
      "\r\nok";
  static const struct {
    const char* what;
    std::string first;  // the first answer and what follows it
    Then then;
  } cases[] = {
      {"ended", kept_ok, Then::kClose},
      {"spoke", kept_ok + "HTTP/1.1 408 Request Timeout\r\n\r\n", Then::kKeep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The second script answers the post that arrives on the new connection.
    ScriptedServer server({{c.first, std::string::npos, c.then}, {kOkAnswer}});
    HttpClient client;
    MultipartBody first = MakeBody("a", "1");
    MultipartBody second = MakeBody("b", "2");
    ASSERT_TRUE(PostWithin(client, server.Url("/"), first).ok);
    // The pause lets the server's close or its stray 408 reach the client before the second post
    // starts.
    std::this_thread::sleep_for(300ms);  // idle, as between two ticks
    Outcome outcome = PostWithin(client, server.Url("/"), second);
    EXPECT_TRUE(outcome.ok) << outcome.message;
    ASSERT_TRUE(server.WaitForClientClose(1, 10s));
    const auto connections = server.Connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].received, Request("/", HostOf(server), first));
    EXPECT_EQ(connections[1].received, Request("/", HostOf(server), second));
  }
}

// The receiver drops a kept connection just as the next request goes out
// on it. A post that got no byte of an answer is sent once more, whole, on
// a new connection, and only that outcome counts; once an answer began, or
// when the receiver is merely slow, it is not.
TEST(HttpClientTest, APostTheReceiverDroppedUnansweredGoesOnceMoreOnANewOne) {
  const char kKeptOk[] =
      "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n"
      "\r\nok";
  // sent_again says whether the second post must go again on a second connection, and message is
  // that post's outcome when it does not. A drop before any answer byte, whether a close or a
  // reset, is retried. A single byte or a partial head is not retried, and the outcome reports how
  // the answer ended.
  static const struct {
    const char* what;
    ScriptedReply drop;  // the reply to the second request on the connection
    bool sent_again;
    const char* message;  // of the second post, when it is not sent again
  } cases[] = {
      {"closed", {"", std::string::npos, Then::kClose}, true, ""},
      {"reset", {"", std::string::npos, Then::kReset}, true, ""},
      {"closed after a byte", {"H", std::string::npos, Then::kClose}, false,
       "Connection Closed Gracefully."},
      {"closed in the head", {"HTTP/1.1 200 OK\r\nCont", std::string::npos,
                              Then::kClose},
       false, "Undefined situation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Script 0 answers the first post and keeps the connection, script 1 (c.drop) meets the second
    // request on that same connection, and script 2 answers the retry.
    ScriptedServer server({{kKeptOk, std::string::npos, Then::kKeep},
                           c.drop,
                           {kOkAnswer}});
    HttpClient client;
    MultipartBody first = MakeBody("a", "1");
    MultipartBody second = MakeBody("b", "2");
    ASSERT_TRUE(PostWithin(client, server.Url("/"), first).ok);
    Outcome outcome = PostWithin(client, server.Url("/"), second);
    const std::string host = HostOf(server);
    if (c.sent_again) {
      EXPECT_TRUE(outcome.ok) << outcome.message;
      ASSERT_TRUE(server.WaitForClientClose(1, 10s));
      const auto connections = server.Connections();
      ASSERT_EQ(connections.size(), 2u);
      // The dropped connection did receive the second request in full before it ended.
      EXPECT_EQ(connections[0].received,
                Request("/", host, first) + Request("/", host, second));
      EXPECT_EQ(connections[1].received, Request("/", host, second));
    } else {
      EXPECT_EQ(outcome.message, c.message);
      // Gives a retry the client should not make time to reach the server before Accepted is read.
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(server.Accepted(), 1u);
    }
  }

  // A receiver that takes the request and says nothing within the limit
  // has it: the post fails and goes no second time.
  ScriptedServer slow({{kKeptOk, std::string::npos, Then::kKeep},
                       {"", std::string::npos, Then::kHold}});
  HttpClient client;
  // A one-second limit. The held script never answers, so the post ends in Read Timeout, and
  // because the receiver took the request it is not sent again.
  client.SetTimeout(1);
  MultipartBody body = MakeBody("a", "1");
  ASSERT_TRUE(PostWithin(client, slow.Url("/"), body).ok);
  EXPECT_EQ(PostWithin(client, slow.Url("/"), body).message, "Read Timeout");
  EXPECT_EQ(slow.Accepted(), 1u);
}

// Posts from several threads at once, each on a connection of its own, and
// the client's records shared: a cookie one answer set goes with every
// later post, whichever thread makes it. At most as many connections as
// posts may run at once stay open for the next ones.
TEST(HttpClientTest, PostsRunAtOnceOnConnectionsOfTheirOwn) {
  testing::ConcurrentServer server(
      "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"
      "Set-Cookie: sid=1; path=/\r\nContent-Length: 2\r\n\r\nok");
  HttpClient client;
  // SetConnections(2) caps how many connections stay open for later posts, not how many posts run
  // at once: the first round opens four.
  client.SetConnections(2);
  MultipartBody body = MakeBody("a", "1");
  const auto post_four = [&] {
    std::vector<std::future<Outcome>> posts;
    for (int i = 0; i < 4; ++i) {
      posts.push_back(StartPost(client, server.Url("/in"), body));
    }
    return posts;
  };
  // Hold keeps the answers back until Release, so all four posts are in flight together and each
  // needs a connection of its own.
  server.Hold(true);
  std::vector<std::future<Outcome>> posts = post_four();
  ASSERT_TRUE(server.WaitForHeld(4, 10s));
  EXPECT_EQ(server.Accepted(), 4u);
  server.Release();
  for (auto& post : posts) {
    ASSERT_EQ(post.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(post.get().ok);
  }
  // Two of the four connections were kept; the others are opened anew.
  server.Hold(true);
  posts = post_four();
  ASSERT_TRUE(server.WaitForHeld(4, 10s));
  // 6 = 4 from the first round + 2 new ones: the two kept connections carried two of the four
  // posts.
  EXPECT_EQ(server.Accepted(), 6u);
  server.Release();
  for (auto& post : posts) EXPECT_TRUE(post.get().ok);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 8u);
  // Requests 4 to 7 all carry the cookie that the first round's answers set, whichever thread made
  // them.
  for (std::size_t i = 4; i < 8; ++i) {
    EXPECT_EQ(requests[i].bytes, Request("/in", HostOf(server), body,
                                         "Cookie: sid=1\r\n"))
        << i;
  }
}

// A stop aborts every post in flight at once.
TEST(HttpClientTest, AbortEndsEveryPostInFlight) {
  testing::ConcurrentServer server;
  server.Hold(true);
  HttpClient client;
  client.SetConnections(4);
  MultipartBody body = MakeBody("a", "1");
  std::vector<std::future<Outcome>> posts;
  for (int i = 0; i < 4; ++i) {
    posts.push_back(StartPost(client, server.Url("/"), body));
  }
  ASSERT_TRUE(server.WaitForHeld(4, 10s));
  // Timing from the abort checks that all four held posts end together, long before anything else
  // would end them.
  const auto aborted = std::chrono::steady_clock::now();
  client.Abort();
  for (auto& post : posts) {
    ASSERT_EQ(post.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(post.get().message, kAborted);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - aborted, 5s);
}

TEST(HttpClientTest, DisconnectClosesAKeptConnectionAndIsHarmlessWithout) {
  ScriptedServer server(
      {{"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"
        "Content-Length: 0\r\n\r\n",
        std::string::npos, Then::kHold}});
  HttpClient client;
  client.Disconnect();  // nothing to close yet
  ASSERT_TRUE(PostWithin(client, server.Url("/"), MakeBody("a", "1")).ok);
  // Lets a close the client made reach the server; the keep-alive answer must leave the connection
  // open.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(server.Connections()[0].client_closed);
  client.Disconnect();
  EXPECT_TRUE(server.WaitForClientClose(0, 10s));
  // Further calls with nothing open must change nothing.
  client.Disconnect();
  client.Disconnect();
  // The client is fit for the next post.
  EXPECT_TRUE(PostWithin(client, server.Url("/"), MakeBody("b", "2")).ok);
}

TEST(HttpClientTest, CookiesFromEveryAnswerAreSentBackWhenDue) {
  // Script 0 sets cookies in an interim 100 answer and in the final one. These include a cookie
  // without a path and one in a capitalised SET-COOKIE2 header scoped to /in/. Script 1 is a
  // failing 404 that still replaces sid.
  ScriptedServer server({
      {"HTTP/1.1 100 Continue\r\nSet-Cookie: early=e; path=/\r\n\r\n"
       "HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; path=/\r\n"
       "Set-Cookie: nopath=1\r\nSET-COOKIE2: deep=d; path=/in/\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"HTTP/1.1 404 Not Found\r\nSet-Cookie: sid=new; path=/\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
  });
  HttpClient client;
  const std::string host = HostOf(server);
  MultipartBody first = MakeBody("a", "1");
  // The first post carries no cookie. The second, to /in/b.php, carries deep, early and sid but
  // not nopath. The third, to /c.php, loses deep, whose path /in/ does not cover it, and carries
  // the 404's sid=new.
  ASSERT_TRUE(PostWithin(client, server.Url("/in/a.php"), first).ok);
  MultipartBody second = MakeBody("b", "2");
  EXPECT_EQ(PostWithin(client, server.Url("/in/b.php"), second).message,
            "HTTP/1.1 404 Not Found");
  MultipartBody third = MakeBody("c", "3");
  ASSERT_TRUE(PostWithin(client, server.Url("/c.php"), third).ok);
  ASSERT_TRUE(server.WaitForClientClose(2, 10s));
  auto connections = server.Connections();
  EXPECT_EQ(connections[0].received, Request("/in/a.php", host, first));
  EXPECT_EQ(connections[1].received,
            Request("/in/b.php", host, second,
                    "Cookie: deep=d; early=e; sid=abc\r\n"));
  EXPECT_EQ(connections[2].received,
            Request("/c.php", host, third, "Cookie: early=e; sid=new\r\n"));
}

TEST(HttpClientTest, BasicChallengeAddsEmptyCredentialsFromThenOn) {
  // A Digest challenge alone adds nothing. Once a challenge names Basic, in any case, later posts
  // carry an Authorization header with empty credentials, and a Basic proxy challenge adds
  // Proxy-Authorization as well. The headers start with the next post; the challenged post is not
  // sent again.
  ScriptedServer server({
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"d\"\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"d\"\r\n"
       "WWW-Authenticate: BASIC realm=\"b\"\r\nContent-Length: 0\r\n\r\n"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n"
       "Proxy-Authenticate: Basic realm=\"p\"\r\nSet-Cookie: s=1; path=/\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
  });
  HttpClient client;
  const std::string host = HostOf(server);
  MultipartBody bodies[] = {MakeBody("a", "1"), MakeBody("b", "2"),
                            MakeBody("c", "3"), MakeBody("d", "4")};
  EXPECT_EQ(PostWithin(client, server.Url("/p"), bodies[0]).message,
            "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(PostWithin(client, server.Url("/p"), bodies[1]).message,
            "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(PostWithin(client, server.Url("/p"), bodies[2]).message,
            "HTTP/1.1 407 Proxy Authentication Required");
  EXPECT_TRUE(PostWithin(client, server.Url("/p"), bodies[3]).ok);
  ASSERT_TRUE(server.WaitForClientClose(3, 10s));
  auto connections = server.Connections();
  EXPECT_EQ(connections[0].received, Request("/p", host, bodies[0]));
  EXPECT_EQ(connections[1].received, Request("/p", host, bodies[1]));
  EXPECT_EQ(connections[2].received,
            Request("/p", host, bodies[2], "Authorization: Basic Og==\r\n"));
  EXPECT_EQ(connections[3].received,
            Request("/p", host, bodies[3],
                    "Authorization: Basic Og==\r\n"
                    "Proxy-Authorization: Basic Og==\r\n"
                    "Cookie: s=1\r\n"));
}

TEST(HttpClientTest, AbortFromAnotherThreadFailsThePostInFlightUntilArmed) {
  ScriptedServer server({{"", std::string::npos, Then::kHold},
                         {"HTTP/1.0 204 No Content\r\n\r\n"}});
  HttpClient client;
  MultipartBody body = MakeBody("a.txt", "v");
  auto post = StartPost(client, server.Url("/"), body);
  ASSERT_TRUE(server.WaitForAccepted(1, 10s));
  // Waits past the accept so the post is surely waiting for an answer when the abort comes.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(post.wait_for(0ms), std::future_status::timeout);
  client.Abort();
  ASSERT_EQ(post.wait_for(10s), std::future_status::ready);
  Outcome outcome = post.get();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, kAborted);
  // The abort also closes the connection of the post it ended.
  EXPECT_TRUE(server.WaitForClientClose(0, 10s));

  // Refused without a connection until the next start arms the client.
  EXPECT_EQ(PostWithin(client, server.Url("/"), body).message, kAborted);
  // Gives a connection made by mistake time to be accepted before the count is read.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.Accepted(), 1u);
  // Arm clears the abort, so the client connects again.
  client.Arm();
  EXPECT_TRUE(PostWithin(client, server.Url("/"), body).ok);
  EXPECT_EQ(server.Accepted(), 2u);
}

TEST(HttpClientTest, DisconnectLeavesAPostInFlightAlone) {
  ScriptedReply slow;
  // The head promises 4 body bytes but only 2 arrive, so the post stays in its read until
  // something ends it.
  slow.send = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nok";
  slow.then = Then::kHold;
  ScriptedServer server({slow});
  HttpClient client;
  MultipartBody body = MakeBody("a.txt", "v");
  auto post = StartPost(client, server.Url("/"), body);
  ASSERT_TRUE(server.WaitForAccepted(1, 10s));
  std::this_thread::sleep_for(100ms);
  // Disconnect only closes an idle kept connection; the 300 ms wait shows the post is still
  // running after it.
  client.Disconnect();
  EXPECT_EQ(post.wait_for(300ms), std::future_status::timeout);
  client.Abort();
  EXPECT_EQ(post.get().message, kAborted);
}

// The way a stop meets a cycle: the abort comes after a delay that grows
// from post to post, so that it lands in every phase of a post (lookup,
// connection, sending, waiting); each post must end without a crash or a
// hang, and the next start makes the client usable again.
TEST(HttpClientTest, AbortEndsAPostInAnyPhase) {
  ScriptedServer server({{"", std::string::npos, Then::kHold}});
  HttpClient client;
  for (int i = 0; i < 20; ++i) {
    // Bodies grow by 5000 bytes per post, up to 95000, so the later aborts can land while the body
    // is being sent.
    MultipartBody body = MakeBody("a.txt", std::string(i * 5000, 'q'));
    auto post = StartPost(client, server.Url("/"), body);
    // Delays grow with the square of the index: 0 µs for post 0, 50 µs for post 1, 18050 µs for
    // post 19.
    std::this_thread::sleep_for(std::chrono::microseconds(i * i * 50));
    client.Abort();
    ASSERT_EQ(post.wait_for(20s), std::future_status::ready) << "post " << i;
    Outcome outcome = post.get();
    EXPECT_FALSE(outcome.ok) << "post " << i;
    EXPECT_EQ(outcome.message, kAborted) << "post " << i;
    // After each abort the client refuses posts until Arm is called, so every round needs it.
    client.Arm();
  }
}

// A listener whose queue is full and that never accepts drops further
// connection attempts, which then stay in progress, as they do against a
// host that drops SYNs.
class DeafListener {
 public:
  // Listens with a backlog of 0 and connects filler sockets, at most 8, until one attempt does not
  // finish within 500 ms. From then on the queue is full and further attempts stay in progress.
  // The stuck attempt is ended by setting abort_, which its socket was opened with.
  void Fill() {
    Result<TcpListener> listener = TcpListener::Listen(0, abort_,
                                                       /*backlog=*/0);
    ASSERT_TRUE(listener.ok()) << listener.error().code();
    port_ = listener->Port();
    listener_.emplace(std::move(listener.value()));
    const IpAddress local = IpAddress::Ipv4({127, 0, 0, 1});
    for (int i = 0; i < 8; ++i) {
      Result<platform::TcpSocket> filler = platform::TcpSocket::Open(abort_);
      ASSERT_TRUE(filler.ok());
      // The lambda captures filler by reference; both branches below call attempt.get() before
      // filler goes out of scope.
      auto attempt = std::async(std::launch::async, [&] {
        return filler->Connect(local, port_);
      });
      if (attempt.wait_for(500ms) == std::future_status::timeout) {
        abort_.Set();
        (void)attempt.get();
        break;
      }
      ASSERT_TRUE(attempt.get().ok());
      // The fillers are kept so their queued connections keep the queue full for as long as the
      // object lives.
      fillers_.push_back(std::move(filler.value()));
    }
  }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
  }

 private:
  // Shared by the listener and every filler socket; Fill sets it to end the attempt that found the
  // queue full.
  platform::AbortLatch abort_;
  // Empty until Fill has a listener, since Listen can fail.
  std::optional<TcpListener> listener_;
  // 0 until Fill has a listener.
  std::uint16_t port_ = 0;
  std::vector<platform::TcpSocket> fillers_;
};

// A connection attempt that gets no answer must be abortable too.
TEST(HttpClientTest, AbortEndsAConnectionAttemptInProgress) {
  DeafListener deaf;
  ASSERT_NO_FATAL_FAILURE(deaf.Fill());
  HttpClient client;
  // SetTimeout(0) removes the limit, so only Abort can end the attempt.
  client.SetTimeout(0);
  MultipartBody body = MakeBody("a.txt", "v");
  auto post = StartPost(client, deaf.Url(), body);
  // A post that ended within 300 ms was refused or answered, and the abort below would then prove
  // nothing.
  ASSERT_EQ(post.wait_for(300ms), std::future_status::timeout)
      << "the connection attempt did not stay in progress";
  client.Abort();
  ASSERT_EQ(post.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(post.get().message, kAborted);
}

// Inside TLS the server sees exactly the bytes a plain post carries, head
// and body, post after post.
TEST(HttpClientTest, HttpsCarriesThePlainRequestInsideVerifiedTls) {
  const std::uint16_t port = testing::TlsServerPort("http");
  ASSERT_NE(port, 0) << "no TLS servers (ctest starts them as fixture tls)";
  HttpClient client;
  client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
  const std::string host = "localhost:" + std::to_string(port);
  std::string every_byte;
  // 70000 bytes cycling through all 256 values, more than one TLS record holds, so the body spans
  // several records.
  for (int i = 0; i < 70000; ++i) every_byte.push_back(static_cast<char>(i));
  // The second round on the same client checks that a later post over TLS arrives unchanged too.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    MultipartBody body = MakeBody("order1.txt", every_byte);
    Outcome outcome =
        PostWithin(client, "https://" + host + "/in/recv.php?id=7", body);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    // Compared with the plain rendering: TLS changes nothing in the request, the Host header
    // included.
    EXPECT_EQ(LastHttpsRequest(), Request("/in/recv.php?id=7", host, body));
  }
}

// The lines the fixture's "kept" TLS server noted, one per request it
// took: "<connection> <request on it> <1 if the session was resumed>".
std::vector<std::array<int, 3>> KeptLog() {
  // Reads triples until the first one that does not parse, so a partial last line is dropped and a
  // missing file gives an empty list.
  std::ifstream file(testing::TlsServersFolder() + "kept-log");
  std::vector<std::array<int, 3>> lines;
  std::array<int, 3> line;
  while (file >> line[0] >> line[1] >> line[2]) lines.push_back(line);
  return lines;
}

// A TLS connection the answer keeps carries the next posts, without a new
// handshake; with KeepAlive off each post has its own and ends it with
// close_notify, so the next one resumes the session.
TEST(HttpClientTest, HttpsKeepsItsConnectionLikeHttp) {
  const std::uint16_t port = testing::TlsServerPort("kept");
  ASSERT_NE(port, 0) << "no TLS servers (ctest starts them as fixture tls)";
  const std::string url =
      "https://localhost:" + std::to_string(port) + "/in";
  for (const bool keep_alive : {true, false}) {
    SCOPED_TRACE(keep_alive ? "KeepAlive 1" : "KeepAlive 0");
    HttpClient client;
    client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
    client.SetKeepAlive(keep_alive);
    // The fixture server appends to one log across tests, so only the lines after this count are
    // looked at.
    const std::size_t before = KeptLog().size();
    MultipartBody body = MakeBody("a", "1");
    for (int post = 0; post < 3; ++post) {
      Outcome outcome = PostWithin(client, url, body);
      ASSERT_TRUE(outcome.ok) << outcome.message;
    }
    const auto log = KeptLog();
    ASSERT_EQ(log.size(), before + 3);
    for (std::size_t i = 1; i < 3; ++i) {
      const auto& line = log[before + i];
      const auto& first = log[before];
      if (keep_alive) {
        // When kept, every post shows the same connection number and a request count that grows by
        // one per post.
        EXPECT_EQ(line[0], first[0]) << i;
        EXPECT_EQ(line[1], first[1] + static_cast<int>(i)) << i;
      } else {
        // When not kept, each post gets a new connection, is the first request on it, and resumes
        // the session.
        EXPECT_NE(line[0], log[before + i - 1][0]) << i;
        EXPECT_EQ(line[1], 1) << i;
        // Wine's Schannel resumes no session (see the TLS tests).
        if (!testing::RunningUnderWine()) {
          EXPECT_EQ(line[2], 1) << i;
        }
      }
    }
  }
}

TEST(HttpClientTest, SecureCookiesGoOverHttpsOnly) {
  ScriptedServer server({
      {"HTTP/1.0 200 OK\r\nSet-Cookie: sid=s; path=/; secure\r\n"
       "Set-Cookie: plain=p; path=/\r\n\r\n"},
      {"HTTP/1.0 200 OK\r\n\r\n"},
  });
  const std::uint16_t tls_port = testing::TlsServerPort("http");
  ASSERT_NE(tls_port, 0);
  HttpClient client;
  client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
  MultipartBody body = MakeBody("a", "1");
  // The first answer sets a secure cookie and a plain one; over plain http the second post carries
  // only the plain one.
  ASSERT_TRUE(PostWithin(client, server.Url("/a"), body).ok);
  ASSERT_TRUE(PostWithin(client, server.Url("/b"), body).ok);
  ASSERT_TRUE(server.WaitForClientClose(1, 10s));
  EXPECT_EQ(server.Connections()[1].received,
            Request("/b", HostOf(server), body, "Cookie: plain=p\r\n"));
  // The cookies' domain is the host they came from, 127.0.0.1, which the
  // TLS server's certificate names too.
  const std::string tls_host = "127.0.0.1:" + std::to_string(tls_port);
  Outcome outcome = PostWithin(client, "https://" + tls_host + "/c", body);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  // Over https both go, the secure one listed first.
  EXPECT_EQ(LastHttpsRequest(),
            Request("/c", tls_host, body, "Cookie: sid=s; plain=p\r\n"));
}

// The stop path: a server that accepts and never answers holds the TLS
// handshake; the abort ends it at once, as it ends a plain post.
TEST(HttpClientTest, AbortEndsATlsHandshake) {
  ScriptedServer server({{"", std::string::npos, Then::kHold}});
  HttpClient client;
  client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
  MultipartBody body = MakeBody("a.txt", "v");
  // The ScriptedServer speaks no TLS and holds, so the client sits in the handshake waiting for
  // the server's reply.
  auto post = StartPost(
      client, "https://localhost:" + std::to_string(server.port()) + "/", body);
  ASSERT_TRUE(server.WaitForAccepted(1, 10s));
  client.Abort();
  ASSERT_EQ(post.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(post.get().message, kAborted);
}

// A TLS handshake must be over within the post's limit as a whole: a
// server that says nothing, and one that trickles its half a byte at a
// time, well within each wait's limit.
TEST(HttpClientTest, ATlsHandshakeEndsWithinTheTimeout) {
  ScriptedReply silent{"", std::string::npos, Then::kHold};
  ScriptedReply trickle;
  trickle.read_request = false;
  // A handshake record announced at 16 KiB, then its bytes, 5 a second.
  trickle.send =
      std::string("\x16\x03\x03\x40\x00", 5) + std::string(200, 'x');
  trickle.trickle_ms = 200;
  trickle.then = Then::kHold;
  for (const ScriptedReply& reply : {silent, trickle}) {
    const bool trickled = reply.trickle_ms > 0;
    ScriptedServer server({reply});
    HttpClient client;
    client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
    // A 2-second limit for the whole handshake; the trickled record alone would take 205 bytes ×
    // 200 ms = 41 s.
    client.SetTimeout(2);
    MultipartBody body = MakeBody("a.txt", "v");
    const auto began = std::chrono::steady_clock::now();
    Outcome outcome = PostWithin(
        client, "https://localhost:" + std::to_string(server.port()) + "/",
        body);
    // Allows 3 seconds of slack over the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s + 3s) << trickled;
    EXPECT_EQ(outcome.message, "Socket Error # 10060\r\nConnection timed out.")
        << trickled;
  }
}

// A file of CAs holds a few certificates: a larger one is refused before it
// is read, and a long load of one within the limit ends at a stop.
TEST(HttpClientTest, ACaFileIsBoundedInSizeAndAStopEndsItsLoad) {
  testing::TempDir dir;
  const std::string huge = dir.path() + "huge.pem";
  dir.WriteFile("huge.pem", "");
  // (10u << 20) + 1 = 10485761 bytes, one over 10 MiB; a sparse file avoids writing all of it.
  std::filesystem::resize_file(huge, (10u << 20) + 1);  // sparse
  {
    HttpClient client;
    client.UseCaFile(huge);
    MultipartBody body = MakeBody("a.txt", "v");
    // The message comes from the size check, not from port 1.
    EXPECT_EQ(PostWithin(client, "https://localhost:1/", body).message,
              "CAFile " + huge + ": the file is larger than 10 MB");
  }
  // Nearly 10 MB of real certificates, which take a while to read.
  std::ifstream in(testing::TlsServersFolder() + "ca.pem", std::ios::binary);
  const std::string one((std::istreambuf_iterator<char>(in)),
                        std::istreambuf_iterator<char>());
  ASSERT_FALSE(one.empty());
  std::string many;
  while (many.size() + one.size() < (10u << 20)) many += one;
  dir.WriteFile("many.pem", many);
  const std::string many_path = dir.path() + "many.pem";
  // Timing a direct TlsContext load gives the baseline for how long the client's own load takes.
  const auto load_began = std::chrono::steady_clock::now();
  {
    platform::TlsFailure failure;
    ASSERT_NE(platform::TlsContext::Create(many_path, &failure), nullptr)
        << failure.reason();
  }
  const auto whole_load = std::chrono::steady_clock::now() - load_began;
  // Under 400 ms, an abort at 50 ms could not be told apart from a load that had finished.
  if (whole_load < 400ms) {
    GTEST_SKIP() << "a whole load takes too little time here to be cut short";
  }
  ScriptedServer server({{"", std::string::npos, Then::kHold}});
  HttpClient client;
  client.UseCaFile(many_path);
  MultipartBody body = MakeBody("a.txt", "v");
  const auto began = std::chrono::steady_clock::now();
  auto post = StartPost(
      client, "https://localhost:" + std::to_string(server.port()) + "/", body);
  std::this_thread::sleep_for(50ms);
  client.Abort();
  ASSERT_EQ(post.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(post.get().message, kAborted);
  // Ending within 50 ms plus half a full load shows that the abort cut the load short.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 50ms + whole_load / 2);
  EXPECT_EQ(server.Accepted(), 0u);  // it ended in the load
}

// The common TLS failures keep the engine's reason and say what to do.
TEST(HttpClientTest, CommonTlsFailuresSayWhatToDo) {
  ScriptedReply plain_http;
  plain_http.read_request = false;
  // Answers the client's TLS hello with an HTTP 400 without reading it.
  plain_http.send = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
  ScriptedServer http_port({plain_http});
  const struct {
    const char* what;
    std::uint16_t port;
    const char* hint;
  } cases[] = {
      {"untrusted CA", testing::TlsServerPort("untrusted"),
       "(set CAFile to the CA that signed the receiver's certificate, or "
       "check that the receiver sends its intermediate certificates)"},
      {"plain http port", http_port.port(),
       "(the receiver's port does not speak TLS: check that the URL's scheme "
       "and port are those of an https receiver)"},
      {"TLS 1.1 at most", testing::TlsServerPort("tls11"),
       "(the receiver offers only TLS versions below 1.2, which are not "
       "accepted: enable TLS 1.2 or later on it)"},
  };
  for (const auto& c : cases) {
    HttpClient client;
    client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
    MultipartBody body = MakeBody("a.txt", "v");
    const std::string peer = "localhost:" + std::to_string(c.port);
    const Outcome outcome = PostWithin(client, "https://" + peer + "/", body);
    const std::string head = "TLS connection to " + peer + " failed: ";
    // rfind from position 0 checks that the message starts with head.
    EXPECT_EQ(outcome.message.rfind(head, 0), 0u) << c.what << ": "
                                                 << outcome.message;
    // The engine's own words come between.
    EXPECT_GT(outcome.message.size(), head.size() + std::strlen(c.hint))
        << c.what;
    EXPECT_TRUE(outcome.message.ends_with(c.hint))
        << c.what << ": " << outcome.message;
  }
}

// A TLS failure after the handshake (a forged record in the answer) fails
// the post with TLS's reason, as one in the handshake does, not with the
// number it returned as a socket error.
TEST(HttpClientTest, ATlsFailureInTheAnswerNamesItsReason) {
  const std::uint16_t port = testing::TlsServerPort("forged");
  ASSERT_NE(port, 0) << "no TLS servers (ctest starts them as fixture tls)";
  HttpClient client;
  client.UseCaFile(testing::TlsServersFolder() + "ca.pem");
  MultipartBody body = MakeBody("a.txt", "v");
  const std::string peer = "localhost:" + std::to_string(port);
  Outcome outcome = PostWithin(client, "https://" + peer + "/", body);
  ASSERT_FALSE(outcome.ok);
  const std::string prefix = "TLS connection to " + peer + " failed: ";
  EXPECT_EQ(outcome.message.substr(0, prefix.size()), prefix)
      << outcome.message;
  // Something must follow the prefix: the TLS engine's reason.
  EXPECT_GT(outcome.message.size(), prefix.size()) << outcome.message;
}

TEST(HttpClientTest, AConnectionAttemptWithoutAnswerTimesOut) {
  DeafListener deaf;
  ASSERT_NO_FATAL_FAILURE(deaf.Fill());
  HttpClient client;
  // A one-second limit; the deaf listener never completes the connect, so the post must end in the
  // timed-out number within 5 s of slack.
  client.SetTimeout(1);
  MultipartBody body = MakeBody("a.txt", "v");
  const auto began = std::chrono::steady_clock::now();
  Outcome outcome = PostWithin(client, deaf.Url(), body);
  EXPECT_EQ(outcome.message, "Socket Error # 10060\r\nConnection timed out.");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s + 5s);
}

// Neither a receiver that never answers nor one that trickles its answer
// holds a post beyond the limit; the client then posts again as usual.
TEST(HttpClientTest,
     AnAnswerThatDoesNotArriveInTimeFailsAndTheNextPostGoesOut) {
  ScriptedReply silent;
  silent.then = Then::kHold;
  ScriptedReply trickling;
  trickling.send =
      "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + std::string(40, 'x');
  // One byte per 100 ms: the 40-byte body alone takes 4 s, beyond the 2 s limit, though no single
  // wait comes near it, so the limit covers the whole answer.
  trickling.trickle_ms = 100;
  // The same trickle under a 500 status: a failing answer's body is read under the same limit.
  ScriptedReply failing_trickle = trickling;
  failing_trickle.send =
      "HTTP/1.1 500 Oops\r\nContent-Length: 40\r\n\r\n" + std::string(40, 'x');
  static const struct {
    const char* what;
    const ScriptedReply* reply;
  } cases[] = {
      {"silent", &silent},
      {"trickling success", &trickling},
      {"trickling failure", &failing_trickle},
  };
  for (const auto& c : cases) {
    // The second script answers the follow-up post, which shows the client posts normally after
    // the timeout.
    ScriptedServer server({*c.reply, {"HTTP/1.0 204 No Content\r\n\r\n"}});
    HttpClient client;
    client.SetTimeout(2);
    MultipartBody body = MakeBody("a.txt", "v");
    const auto began = std::chrono::steady_clock::now();
    Outcome outcome = PostWithin(client, server.Url("/"), body);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(outcome.message, "Read Timeout") << c.what;
    // At least 1900 ms, so a post that fails early is caught.
    EXPECT_GE(took, 1900ms) << c.what;
    EXPECT_LT(took, 2s + 5s) << c.what;
    EXPECT_TRUE(PostWithin(client, server.Url("/"), body).ok) << c.what;
  }
}

TEST(HttpClientTest, WithoutALimitASilentReceiverIsWaitedForUntilAnAbort) {
  ScriptedServer server({{"", std::string::npos, Then::kHold}});
  HttpClient client;
  // 0 means no limit at all.
  client.SetTimeout(0);
  MultipartBody body = MakeBody("a.txt", "v");
  auto post = StartPost(client, server.Url("/"), body);
  ASSERT_TRUE(server.WaitForAccepted(1, 10s));
  // 2.5 s is past the one- and two-second limits used elsewhere, yet the post must still be
  // running.
  EXPECT_EQ(post.wait_for(2500ms), std::future_status::timeout);
  client.Abort();
  ASSERT_EQ(post.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(post.get().message, kAborted);
}

TEST(HttpClientTest, TextWithoutSchemeGoesToPortEightyOfThisComputer) {
  // Only checkable where nothing listens on port 80 here.
  platform::AbortLatch unused;
  Result<platform::TcpSocket> probe = platform::TcpSocket::Open(unused);
  ASSERT_TRUE(probe.ok());
  // ResolveHost of an empty name gives this computer's addresses; the first one is probed.
  Result<std::vector<IpAddress>> local = ResolveHost("");
  ASSERT_TRUE(local.ok());
  // Anything but a refusal means something listens on port 80 or the probe failed; either way the
  // check cannot run.
  if (probe->Connect(local.value()[0], 80) !=
      ErrorCode(platform::kWsaConnectionRefused)) {
    GTEST_SKIP() << "something answers on port 80";
  }
  probe->Close();
  HttpClient client;
  // An empty text and a bare file name both go to port 80 of this computer, so both are refused.
  for (const char* script : {"", "recv.php"}) {
    EXPECT_EQ(PostWithin(client, script, MakeBody("a", "1")).message,
              "Socket Error # 10061\r\nConnection refused.")
        << script;
  }
}

}  // namespace
}  // namespace morvane
