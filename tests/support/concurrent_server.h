// A loopback HTTP receiver that serves many connections at once, each on a
// thread of its own, for the tests of parallel posts and kept connections.
// Every request on a connection gets the same answer (keep-alive unless the
// test sets another); answers can be held until the test releases them, and
// the server counts how many requests it held at the same moment. Owned by
// one test thread; the accessors may be called from any thread.
#ifndef MORVANE_TESTS_SUPPORT_CONCURRENT_SERVER_H_
#define MORVANE_TESTS_SUPPORT_CONCURRENT_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tcp_listener.h"

namespace morvane::testing {

inline constexpr char kKeepAliveOk[] =
    "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok";

class ConcurrentServer final {
 public:
  explicit ConcurrentServer(std::string answer = kKeepAliveOk);
  // Stops: ends every connection and the listening.
  ~ConcurrentServer();
  ConcurrentServer(const ConcurrentServer&) = delete;
  ConcurrentServer& operator=(const ConcurrentServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path = "/") const;

  // The answer to every later request.
  void SetAnswer(std::string answer);
  // The answer to each later request chosen from its bytes.
  using Chooser = std::function<std::string(const std::string& request)>;
  void SetAnswers(Chooser choose);
  // True: every later request waits for its answer until Release().
  void Hold(bool hold);
  // Answers every request held, and those that come, until Hold(true).
  void Release();

  struct Request {
    std::size_t connection;  // in the order they were accepted
    std::string bytes;
  };
  // Every whole request so far, in the order they came in.
  std::vector<Request> Requests() const;
  std::size_t Accepted() const;
  // How many requests were held at once at most, and are now.
  std::size_t MostHeld() const;
  // Waits until `count` requests are held at once.
  bool WaitForHeld(std::size_t count, std::chrono::milliseconds timeout);
  // Waits until `count` whole requests came in.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout);

 private:
  void Accept();
  void Serve(platform::TcpSocket socket, std::size_t index);

  platform::AbortLatch stop_;
  std::optional<TcpListener> listener_;
  std::uint16_t port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string answer_;
  Chooser choose_;
  bool hold_ = false;
  std::uint64_t releases_ = 0;  // Release() calls so far
  std::size_t held_ = 0;
  std::size_t most_held_ = 0;
  std::size_t accepted_ = 0;
  std::vector<Request> requests_;
  bool stopping_ = false;

  std::vector<std::thread> connections_;  // the accepting thread's own
  std::thread acceptor_;
};

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_CONCURRENT_SERVER_H_
