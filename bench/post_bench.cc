// Posts per second of small multipart bodies through HttpClient against a
// local receiver, next to curl posting the very same body bytes to the same
// receiver in the same run: once as a loop of curl processes (what a script
// would do), once as one curl process reusing its connection.
// Usage: post_bench [posts] [curl_posts]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// Answers every request with a small 200 and ends the connection, the way a
// receiving script behind a web server does.
class Receiver {
 public:
  Receiver() {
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
  long Served() const { return served_; }

 private:
  void Run() {
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    char buffer[65536];
    for (;;) {
      Result<TcpSocket> socket = listener_->Accept();
      if (!socket.ok()) return;
      // Every request of this bench has one connection of its own, or comes
      // from curl, which sends each request whole before waiting.
      std::string request;
      std::size_t need = std::string::npos;
      while (request.size() < need) {
        Result<Received> got = socket->Receive(buffer, 10000);
        if (!got.ok() || got->kind != Received::Kind::kData) break;
        request.append(buffer, got->size);
        std::size_t end = request.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
          std::size_t at = request.find("Content-Length: ");
          need = end + 4 + (at < end ? std::stoul(request.substr(at + 16)) : 0);
        }
      }
      if (!socket->Send(std::span(&kAnswer, 1)).ok()) continue;
      socket->ShutdownSend();
      for (;;) {
        Result<Received> got = socket->Receive(buffer, 10000);
        if (!got.ok() || got->kind != Received::Kind::kData) break;
      }
      socket->Close();
      ++served_;
    }
  }

  morvane::platform::AbortLatch stop_;
  std::optional<morvane::testing::TcpListener> listener_;
  std::thread thread_;
  std::atomic<long> served_{0};
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  int posts = argc > 1 ? std::atoi(argv[1]) : 5000;
  int curl_posts = argc > 2 ? std::atoi(argv[2]) : 500;
  Receiver receiver;
  const std::string url =
      "http://127.0.0.1:" + std::to_string(receiver.Port()) + "/in/recv.php";
  std::string value;
  for (int i = 0; i < 4; ++i) value += "order 18;item 4711;qty 3;ok\n";

  morvane::HttpClient client;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < posts; ++i) {
    morvane::MultipartBody body;
    body.AddField("order-18.txt", value);
    client.Post(url, body);
  }
  double ours = posts / Seconds(start);

  morvane::MultipartBody body;
  body.AddField("order-18.txt", value);
  const std::string file = "/tmp/morvane-post-bench-body.bin";
  std::ofstream(file, std::ios::binary)
      << body.Head() << body.Value() << body.Tail();
  const std::string curl_args = "curl -s -o /dev/null --data-binary @" + file +
                                " -H 'Content-Type: " + body.ContentType() +
                                "' ";
  std::string loop = "i=0; while [ $i -lt " + std::to_string(curl_posts) +
                     " ]; do " + curl_args + url +
                     " || exit 1; i=$((i+1)); done";
  start = Clock::now();
  if (std::system(loop.c_str()) != 0) return 1;
  double curl_loop = curl_posts / Seconds(start);

  std::string one =
      curl_args + "'" + url + "?[1-" + std::to_string(posts) + "]'";
  start = Clock::now();
  if (std::system(one.c_str()) != 0) return 1;
  double curl_one = posts / Seconds(start);
  std::remove(file.c_str());

  std::printf("body: %llu bytes; receiver served %ld requests\n",
              static_cast<unsigned long long>(body.Size()), receiver.Served());
  std::printf("HttpClient:            %8.0f posts/s (%d posts)\n", ours, posts);
  std::printf("curl loop (processes): %8.0f posts/s (%d posts)  ratio %.1fx\n",
              curl_loop, curl_posts, ours / curl_loop);
  std::printf("curl one process:      %8.0f posts/s (%d posts)  ratio %.1fx\n",
              curl_one, posts, ours / curl_one);
  return 0;
}
