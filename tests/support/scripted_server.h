// A loopback HTTP server for tests: listens on 127.0.0.1 or ::1 (a free
// port), takes connections one after the other, records every byte each
// client sent and plays one scripted reply per request (whole, cut short,
// stalled, never sent, or ended by a reset); a connection carries further
// requests after a reply that keeps it.
// Owned by one test thread; the accessors may be called from any thread.
#ifndef MORVANE_TESTS_SUPPORT_SCRIPTED_SERVER_H_
#define MORVANE_TESTS_SUPPORT_SCRIPTED_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tcp_listener.h"

namespace morvane::testing {

// Where the HTTP request that starts at `from` in `received` ends (its
// head and a Content-Length body), once it is whole.
std::optional<std::size_t> HttpRequestEnd(const std::string& received,
                                          std::size_t from);

struct ScriptedReply {
  enum class Then {
    // Ends the server's sending side after the reply, then reads until the
    // client ends the connection.
    kClose,
    // Sends nothing more and keeps the connection open until the client
    // ends it (a stalled or never-sent answer).
    kHold,
    // Ends the connection with a reset right after the reply.
    kReset,
    // Keeps the connection: the next request on it gets the script's next
    // reply. The server stays with it until the client ends it.
    kKeep,
  };

  // The bytes sent once the whole request is in.
  std::string send;
  // Only the first `close_after` bytes of `send` go out.
  std::size_t close_after = std::string::npos;
  Then then = Then::kClose;
  // False: reply at once on accepting, without waiting for the request.
  bool read_request = true;
  // Above 0: `send` goes out one byte at a time, this many ms apart.
  int trickle_ms = 0;
  // True: once the whole request is in, the reply waits for Release(), so
  // that a test can act while the client waits for its answer.
  bool await_release = false;
};

struct ConnectionRecord {
  std::string received;  // every byte the client sent, in order
  bool request_complete = false;  // the first request is in
  std::size_t requests = 0;       // whole requests in
  bool client_closed = false;
};

class ScriptedServer final {
 public:
  // One reply per request in order; the last one repeats. Listens on ::1
  // instead for kIpv6.
  explicit ScriptedServer(
      std::vector<ScriptedReply> script,
      IpAddress::Family family = IpAddress::Family::kIpv4);
  // The reply to each connection chosen from its whole request (the
  // reply's `read_request` and `then` are taken as kClose).
  using Chooser = std::function<ScriptedReply(const std::string& request)>;
  explicit ScriptedServer(Chooser choose);
  // Stops: ends the connection in hand and the listening.
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (or "http://[::1]:<port>") followed by
  // `path`.
  std::string Url(const std::string& path = "/") const;

  // A copy of the records of the connections accepted so far.
  std::vector<ConnectionRecord> Connections() const;
  std::size_t Accepted() const;
  // Waits until `count` connections were accepted.
  bool WaitForAccepted(std::size_t count, std::chrono::milliseconds timeout);
  // Waits until the client ended connection `index`.
  bool WaitForClientClose(std::size_t index, std::chrono::milliseconds timeout);
  // Waits until the whole request of connection `index` is in.
  bool WaitForRequest(std::size_t index, std::chrono::milliseconds timeout);
  // Lets one reply held by `await_release` go (now or when it comes).
  void Release();

 private:
  void Start(IpAddress::Family family = IpAddress::Family::kIpv4);
  void Run();
  // Serves connection `index`; the last reply it played.
  const ScriptedReply& ServeConnection(platform::TcpSocket& socket,
                                       std::size_t index);
  // Plays `reply` to the request that starts at *from in the record; true
  // when the connection then carries the next request, which starts at the
  // new *from.
  bool Serve(platform::TcpSocket& socket, const ScriptedReply& reply,
             std::size_t index, std::size_t* from);
  // Reads until the request that starts at `from` is whole; false when the
  // client ended the connection first.
  bool ReadRequest(platform::TcpSocket& socket, std::size_t index,
                   std::size_t from);
  // Receives into the record of `index`; false when the client ended the
  // stream, failed, or nothing came within `timeout_ms`.
  bool ReceiveInto(platform::TcpSocket& socket, std::size_t index,
                   int timeout_ms);
  // Where the request that starts at `from` ends, once it is whole.
  std::optional<std::size_t> RequestEnd(std::size_t index,
                                        std::size_t from) const;

  std::vector<ScriptedReply> script_;
  std::size_t replies_ = 0;  // taken from the script so far
  const Chooser choose_;
  // Set once, when the server stops: ends the accept and the connection in
  // hand alike.
  platform::AbortLatch stop_;
  std::optional<TcpListener> listener_;
  std::uint16_t port_ = 0;
  bool ipv6_ = false;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<ConnectionRecord> records_;
  std::size_t releases_ = 0;  // given by Release(), not yet taken
  bool stopping_ = false;

  std::thread thread_;
};

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_SCRIPTED_SERVER_H_
