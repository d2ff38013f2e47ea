// Posts per second of small multipart bodies through HttpClient against a
// local receiver, next to curl posting the very same body bytes to the same
// receiver in the same run: once as a loop of curl processes (what a script
// would do), once as one curl process reusing its connection.
//
// Given a folder with a test CA and a server certificate (ca.pem,
// server.pem, server.key; bench/run_post_bench makes one), the receiver
// also serves https, and the run adds HttpClient over https (one client,
// which resumes its TLS session at every post; also against a server that
// stops at TLS 1.2), a new HttpClient per post (a full handshake each time),
// `curl --cacert` both ways, `openssl s_time` with new and with reused
// sessions, and OpenSSL's resumed handshakes alone in memory, the floor of
// what any client of the library pays. The receiver counts the handshakes
// and the resumed ones, so the numbers say what they measured.
//
// Usage: post_bench [posts] [curl_posts] [tls_folder]
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/socket.h"
#include "support/tcp_listener.h"
#include "upload/http_client.h"
#include "upload/multipart_body.h"

namespace {

using Clock = std::chrono::steady_clock;
using morvane::Result;
using morvane::platform::Received;
using morvane::platform::TcpSocket;

constexpr int kWaitMs = 10000;
// What one move between the two ends of an in-memory handshake takes.
constexpr int kTlsChunk = 17 * 1024;

// The server's TLS runs straight over the receiver's TcpSocket: a BIO whose
// reads and writes are the socket's own Receive and Send.
int SocketBioWrite(BIO* bio, const char* data, int size) {
  auto* socket = static_cast<TcpSocket*>(BIO_get_data(bio));
  const std::string_view piece(data, static_cast<std::size_t>(size));
  return socket->Send(std::span(&piece, 1)).ok() ? size : -1;
}

int SocketBioRead(BIO* bio, char* data, int size) {
  auto* socket = static_cast<TcpSocket*>(BIO_get_data(bio));
  Result<Received> got =
      socket->Receive(std::span(data, static_cast<std::size_t>(size)), kWaitMs);
  if (!got.ok() || got->kind == Received::Kind::kTimedOut) return -1;
  return got->kind == Received::Kind::kData ? static_cast<int>(got->size) : 0;
}

long SocketBioCtrl(BIO*, int cmd, long, void*) {
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO* NewSocketBio(TcpSocket& socket) {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                 "receiver socket");
    BIO_meth_set_write(m, SocketBioWrite);
    BIO_meth_set_read(m, SocketBioRead);
    BIO_meth_set_ctrl(m, SocketBioCtrl);
    return m;
  }();
  BIO* bio = BIO_new(method);
  BIO_set_data(bio, &socket);
  BIO_set_init(bio, 1);
  return bio;
}

// Counts of one stretch of the run.
struct Counts {
  long served = 0;
  long handshakes = 0;
  long resumed = 0;
};

// Answers every request with a small 200 and ends the connection, the way a
// receiving script behind a web server does. With a TLS context it speaks
// TLS first, keeping sessions (tickets) as a web server does.
class Receiver {
 public:
  explicit Receiver(SSL_CTX* tls) : tls_(tls) {
    Result<morvane::testing::TcpListener> listener =
        morvane::testing::TcpListener::Listen(0, stop_);
    if (!listener.ok()) {
      std::fprintf(stderr, "cannot listen: %u\n", listener.error().code());
      std::exit(1);
    }
    listener_.emplace(std::move(listener.value()));
    thread_ = std::thread([this] { Run(); });
  }
  ~Receiver() {
    stop_.Set();
    thread_.join();
  }
  std::uint16_t Port() const { return listener_->Port(); }
  Counts Now() const {
    return {served_.load(), handshakes_.load(), resumed_.load()};
  }
  std::string Protocol() {
    std::lock_guard<std::mutex> lock(mu_);
    return protocol_;
  }

 private:
  void Run() {
    for (;;) {
      Result<TcpSocket> socket = listener_->Accept();
      if (!socket.ok()) return;
      if (tls_ == nullptr) {
        ServePlain(socket.value());
      } else {
        ServeTls(socket.value());
      }
      socket->Close();
    }
  }

  // Reads one request through `read` (bytes into the buffer; 0 at the end
  // or on a failure). Every request of this bench has one connection of
  // its own, or comes from curl, which sends each request whole before
  // waiting.
  template <typename Read>
  static bool TakeRequest(Read read) {
    char buffer[65536];
    std::string request;
    std::size_t need = std::string::npos;
    while (request.size() < need) {
      const std::size_t got = read(buffer, sizeof buffer);
      if (got == 0) return false;
      request.append(buffer, got);
      const std::size_t end = request.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        const std::size_t at = request.find("Content-Length: ");
        need = end + 4 + (at < end ? std::stoul(request.substr(at + 16)) : 0);
      }
    }
    return true;
  }

  static void Drain(TcpSocket& socket) {
    char buffer[4096];
    for (;;) {
      Result<Received> got = socket.Receive(buffer, kWaitMs);
      if (!got.ok() || got->kind != Received::Kind::kData) return;
    }
  }

  void ServePlain(TcpSocket& socket) {
    const bool taken = TakeRequest([&](char* data, std::size_t size) {
      Result<Received> got = socket.Receive(std::span(data, size), kWaitMs);
      return got.ok() && got->kind == Received::Kind::kData ? got->size : 0;
    });
    if (!taken) return;
    // Counted before the answer goes out, so that a client holding the
    // answer always finds its request counted.
    ++served_;
    const std::string_view answer = kAnswer;
    if (!socket.Send(std::span(&answer, 1)).ok()) return;
    socket.ShutdownSend();
    Drain(socket);
  }

  void ServeTls(TcpSocket& socket) {
    SSL* ssl = SSL_new(tls_);
    BIO* bio = NewSocketBio(socket);
    SSL_set_bio(ssl, bio, bio);  // one BIO both ways takes one reference
    if (SSL_accept(ssl) == 1) {
      ++handshakes_;
      if (SSL_session_reused(ssl) == 1) ++resumed_;
      {
        std::lock_guard<std::mutex> lock(mu_);
        protocol_ = SSL_get_version(ssl);
      }
      const bool taken = TakeRequest([&](char* data, std::size_t size) {
        std::size_t got = 0;
        return SSL_read_ex(ssl, data, size, &got) == 1 ? got : 0;
      });
      std::size_t written = 0;
      if (taken) ++served_;
      if (taken &&
          SSL_write_ex(ssl, kAnswer.data(), kAnswer.size(), &written) == 1) {
        SSL_shutdown(ssl);  // close_notify; the client's is not awaited
        socket.ShutdownSend();
        Drain(socket);
      }
    }
    SSL_free(ssl);
    ERR_clear_error();
  }

  static constexpr std::string_view kAnswer =
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

  SSL_CTX* const tls_;
  morvane::platform::AbortLatch stop_;
  std::optional<morvane::testing::TcpListener> listener_;
  std::thread thread_;
  std::atomic<long> served_{0};
  std::atomic<long> handshakes_{0};
  std::atomic<long> resumed_{0};
  std::mutex mu_;
  std::string protocol_;
};

// A server context with the folder's certificate and key; max_version 0
// leaves the library's highest.
SSL_CTX* ServerContext(const std::string& folder, int max_version) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr ||
      (max_version != 0 &&
       SSL_CTX_set_max_proto_version(ctx, max_version) != 1) ||
      SSL_CTX_use_certificate_chain_file(
          ctx, (folder + "server.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (folder + "server.key").c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    std::fprintf(stderr, "cannot load %sserver.pem / server.key\n",
                 folder.c_str());
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// The library's own floor: `count` handshakes between a client context set
// up as HttpClient's (the CA file alone trusted, TLS 1.2 or later, the
// latest session kept and offered again) and `server`, through memory BIOs
// in this one thread: no sockets, no HTTP. The client's and the server's
// time per handshake are kept apart.
struct InMemory {
  double client_us = 0;
  double server_us = 0;
  long resumed = 0;
};

InMemory HandshakesInMemory(SSL_CTX* server, const std::string& ca_file,
                            int count) {
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(client, TLS1_2_VERSION);
  SSL_CTX_set_verify(client, SSL_VERIFY_PEER, /*callback=*/nullptr);
  SSL_CTX_load_verify_locations(client, ca_file.c_str(), /*CApath=*/nullptr);
  SSL_CTX_set_session_cache_mode(
      client, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  static SSL_SESSION* kept = nullptr;
  SSL_CTX_sess_set_new_cb(client, [](SSL*, SSL_SESSION* session) {
    if (kept != nullptr) SSL_SESSION_free(kept);
    kept = session;
    return 1;
  });
  InMemory result;
  Clock::duration client_time{};
  Clock::duration server_time{};
  // Each side's step is timed on its own; the bytes move between them.
  const auto timed = [](Clock::duration& total, auto step) {
    const Clock::time_point start = Clock::now();
    const int done = step();
    total += Clock::now() - start;
    return done;
  };
  const auto move = [](SSL* from, SSL* to) {
    char buffer[kTlsChunk];
    int size = 0;
    while ((size = BIO_read(SSL_get_wbio(from), buffer, sizeof buffer)) > 0) {
      BIO_write(SSL_get_rbio(to), buffer, size);
    }
  };
  for (int i = 0; i < count; ++i) {
    SSL* c = SSL_new(client);
    SSL* s = SSL_new(server);
    SSL_set_bio(c, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_bio(s, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_connect_state(c);
    SSL_set_accept_state(s);
    timed(client_time, [&] {
      SSL_set_tlsext_host_name(c, "localhost");
      X509_VERIFY_PARAM_set1_host(SSL_get0_param(c), "localhost", 0);
      if (kept != nullptr) SSL_set_session(c, kept);
      return 1;
    });
    bool done = false;
    for (int step = 0; step < 10 && !done; ++step) {
      const int client_done =
          timed(client_time, [&] { return SSL_do_handshake(c); });
      move(c, s);
      const int server_done =
          timed(server_time, [&] { return SSL_do_handshake(s); });
      move(s, c);
      done = client_done == 1 && server_done == 1;
    }
    if (!done) {
      std::fprintf(stderr, "in-memory handshake failed\n");
      std::exit(1);
    }
    // The client takes the tickets that came after the handshake.
    timed(client_time, [&] {
      std::size_t got = 0;
      char byte;
      SSL_read_ex(c, &byte, 0, &got);
      return 1;
    });
    result.resumed += SSL_session_reused(c);
    // close_notify first, as HttpClient sends it: a session whose
    // connection ended without it is not offered again.
    timed(client_time, [&] {
      SSL_shutdown(c);
      SSL_free(c);
      return 1;
    });
    timed(server_time, [&] {
      SSL_free(s);
      return 1;
    });
    ERR_clear_error();
  }
  SSL_SESSION_free(kept);
  kept = nullptr;
  SSL_CTX_free(client);
  result.client_us =
      std::chrono::duration<double, std::micro>(client_time).count() / count;
  result.server_us =
      std::chrono::duration<double, std::micro>(server_time).count() / count;
  return result;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// One line of the table: what ran, posts (or connections) per second over
// `count`, the handshakes it made and how many of them resumed a session.
struct Row {
  std::string what;
  double per_second = 0;
  long count = 0;
  std::optional<Counts> tls;
};

// Runs `work` and measures it by the receiver's counts: what the receiver
// served, not what the client believes it sent.
template <typename Work>
Row Measure(const std::string& what, Receiver& receiver, Work work) {
  const Counts before = receiver.Now();
  const Clock::time_point start = Clock::now();
  if (!work()) {
    std::fprintf(stderr, "%s failed\n", what.c_str());
    std::exit(1);
  }
  const double seconds = Seconds(start);
  const Counts after = receiver.Now();
  Row row;
  row.what = what;
  row.count = after.served - before.served;
  row.per_second = row.count / seconds;
  row.tls = Counts{row.count, after.handshakes - before.handshakes,
                   after.resumed - before.resumed};
  return row;
}

bool PostAll(morvane::HttpClient& client, const std::string& url, int posts,
             const std::string& value) {
  for (int i = 0; i < posts; ++i) {
    morvane::MultipartBody body;
    body.AddField("order-18.txt", value);
    const morvane::PostResult posted = client.Post(url, body);
    if (!posted.ok()) {
      std::fprintf(stderr, "post to %s: %s\n", url.c_str(),
                   posted.message.c_str());
      return false;
    }
  }
  return true;
}

void Print(const Row& row, double http_rate, bool tls) {
  char handshakes[48] = "";
  if (tls) {
    std::snprintf(handshakes, sizeof handshakes, "%6ld %8ld",
                  row.tls->handshakes, row.tls->resumed);
  }
  std::printf("%-44s %9.0f %7ld %-15s %6.2f\n", row.what.c_str(),
              row.per_second, row.count, handshakes,
              row.per_second / http_rate);
}

}  // namespace

int main(int argc, char** argv) {
  const int posts = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int curl_posts = argc > 2 ? std::atoi(argv[2]) : 500;
  const std::string tls_folder = argc > 3 ? std::string(argv[3]) + "/" : "";
  const int rounds = 3;

  // The https receiver as a web server would offer it (TLS 1.2 and 1.3,
  // tickets), and one that stops at TLS 1.2, whose resumption needs no key
  // exchange: the difference shows what TLS 1.3's resumption costs.
  SSL_CTX* server_tls = nullptr;
  SSL_CTX* server_tls12 = nullptr;
  if (!tls_folder.empty()) {
    server_tls = ServerContext(tls_folder, /*max_version=*/0);
    server_tls12 = ServerContext(tls_folder, TLS1_2_VERSION);
    if (server_tls == nullptr || server_tls12 == nullptr) return 1;
  }
  Receiver plain(/*tls=*/nullptr);
  std::optional<Receiver> secure;
  std::optional<Receiver> secure12;
  if (server_tls != nullptr) {
    secure.emplace(server_tls);
    secure12.emplace(server_tls12);
  }

  const std::string path = "/in/recv.php";
  const std::string url =
      "http://127.0.0.1:" + std::to_string(plain.Port()) + path;
  const std::string https_url =
      secure ? "https://127.0.0.1:" + std::to_string(secure->Port()) + path
             : "";
  const std::string https12_url =
      secure ? "https://127.0.0.1:" + std::to_string(secure12->Port()) + path
             : "";
  const std::string ca_file = tls_folder + "ca.pem";
  std::string value;
  for (int i = 0; i < 4; ++i) value += "order 18;item 4711;qty 3;ok\n";

  // HttpClient over http and over https, in turns, best of a few rounds:
  // the machine's other load then weighs on both alike.
  morvane::HttpClient client;
  morvane::HttpClient tls_client;
  tls_client.UseCaFile(ca_file);
  Row ours;
  Row ours_tls;
  Row ours_tls12;
  const auto best = [](Row& kept, const Row& row) {
    if (row.per_second > kept.per_second) kept = row;
  };
  for (int round = 0; round < rounds; ++round) {
    best(ours, Measure("HttpClient", plain,
                       [&] { return PostAll(client, url, posts, value); }));
    if (!secure) continue;
    best(ours_tls, Measure("HttpClient, one client (resumes)", *secure, [&] {
           return PostAll(tls_client, https_url, posts, value);
         }));
    best(ours_tls12,
         Measure("HttpClient, one client (resumes)", *secure12, [&] {
           return PostAll(tls_client, https12_url, posts, value);
         }));
  }

  morvane::MultipartBody body;
  body.AddField("order-18.txt", value);
  const std::string file = "/tmp/morvane-post-bench-body.bin";
  std::ofstream(file, std::ios::binary)
      << body.Head() << body.Value() << body.Tail();
  const std::string curl_args = "curl -s -o /dev/null --data-binary @" + file +
                                " -H 'Content-Type: " + body.ContentType() +
                                "' ";
  const auto curl_loop = [&](const std::string& args,
                             const std::string& to_url) {
    const std::string loop = "i=0; while [ $i -lt " +
                             std::to_string(curl_posts) + " ]; do " + args +
                             to_url + " || exit 1; i=$((i+1)); done";
    return std::system(loop.c_str()) == 0;
  };
  const auto curl_one = [&](const std::string& args,
                            const std::string& to_url) {
    const std::string one =
        args + "'" + to_url + "?[1-" + std::to_string(posts) + "]'";
    return std::system(one.c_str()) == 0;
  };

  // curl_posts 0 leaves the peers out: HttpClient alone, for a profile.
  const bool peers = curl_posts > 0;
  Row loop;
  Row one;
  if (peers) {
    loop = Measure("curl loop (processes)", plain,
                   [&] { return curl_loop(curl_args, url); });
    one = Measure("curl one process", plain,
                  [&] { return curl_one(curl_args, url); });
  }

  std::printf("body: %llu bytes; %d posts per HttpClient round, best of %d\n",
              static_cast<unsigned long long>(body.Size()), posts, rounds);
  std::printf("%-44s %9s %7s %-15s %6s\n", "", "per s", "count",
              secure ? "hshake resumed" : "", "x http");
  std::printf("http\n");
  Print(ours, ours.per_second, false);
  if (peers) {
    Print(loop, ours.per_second, false);
    Print(one, ours.per_second, false);
  }

  if (secure) {
    std::printf("https (%s)\n", secure->Protocol().c_str());
    Print(ours_tls, ours.per_second, true);
  }
  if (secure && peers) {
    const std::string tls_args = curl_args + "--cacert " + ca_file + " ";
    const Row fresh = Measure("HttpClient, new client per post", *secure, [&] {
      for (int i = 0; i < curl_posts; ++i) {
        morvane::HttpClient once;
        once.UseCaFile(ca_file);
        if (!PostAll(once, https_url, 1, value)) return false;
      }
      return true;
    });
    const Row tls_loop =
        Measure("curl --cacert loop (processes)", *secure,
                [&] { return curl_loop(tls_args, https_url); });
    const Row tls_one = Measure("curl --cacert one process", *secure,
                                [&] { return curl_one(tls_args, https_url); });
    const std::string s_time =
        "openssl s_time -connect 127.0.0.1:" + std::to_string(secure->Port()) +
        " -CAfile " + ca_file + " -www / -time 3 >/dev/null";
    const Row s_new =
        Measure("openssl s_time -new (connections)", *secure,
                [&] { return std::system((s_time + " -new").c_str()) == 0; });
    const Row s_reuse =
        Measure("openssl s_time -reuse (connections)", *secure,
                [&] { return std::system((s_time + " -reuse").c_str()) == 0; });

    for (const Row& row : {fresh, tls_loop, tls_one, s_new, s_reuse}) {
      Print(row, ours.per_second, true);
    }
  }
  if (secure) {
    std::printf("https, a server that stops at TLS 1.2 (%s)\n",
                secure12->Protocol().c_str());
    Print(ours_tls12, ours.per_second, true);
    for (SSL_CTX* server : {server_tls, server_tls12}) {
      const InMemory memory = HandshakesInMemory(server, ca_file, posts);
      char what[64];
      std::snprintf(what, sizeof what,
                    "OpenSSL alone, in memory, TLS %s server",
                    server == server_tls ? "1.3" : "1.2");
      std::printf(
          "%-44s %9.0f %7d %6d %8ld %6.2f  client %.0f us, server %.0f us\n",
          what, 1e6 / (memory.client_us + memory.server_us), posts, posts,
          memory.resumed,
          1e6 / (memory.client_us + memory.server_us) / ours.per_second,
          memory.client_us, memory.server_us);
    }
    std::printf(
        "https with resumption / http (HttpClient): %.2f; against the TLS 1.2 "
        "server %.2f (goal: at least 0.50)\n",
        ours_tls.per_second / ours.per_second,
        ours_tls12.per_second / ours.per_second);
  }
  std::remove(file.c_str());
  secure.reset();
  secure12.reset();
  SSL_CTX_free(server_tls);
  SSL_CTX_free(server_tls12);
  return 0;
}
