/*
 * Runs the scripted HTTP server's one accept loop on its own thread. Run accepts one connection at
 * a time and adds its record, ServeConnection plays the script's replies (or the chooser's)
 * through Serve, and ReadRequest and ReceiveInto append every received byte to that record under
 * mu_. The test thread reads the records and waits on changed_, which is signalled on every record
 * change, on Release and on stop. The destructor first sets stopping_ to free a reply held for
 * Release, then sets stop_ to end the accept or receive in hand, and then joins.
 */
#include "scripted_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "base/ascii.h"

namespace morvane::testing {
namespace {

// Long enough for a loaded machine, short enough that a client that never
// finishes its request can't hang a test run.
constexpr int kRequestWaitMs = 20000;

}  // namespace

// Finds the blank line after the head, lowercases the head through its last CRLF so the header
// search ignores case and only matches a header at a line start, then adds the body. Example: from
// 0 with "\r\n\r\n" at 36 and "Content-Length: 5", the request is whole once 45 bytes are in, and
// 45 is returned.
std::optional<std::size_t> HttpRequestEnd(const std::string& received,
                                          std::size_t from) {
  if (from > received.size()) return std::nullopt;
  const std::size_t end = received.find("\r\n\r\n", from);
  if (end == std::string::npos) return std::nullopt;
  const std::string head =
      ascii::LowerCopy(received.substr(from, end + 2 - from));
  std::size_t length = 0;
  const std::size_t at = head.find("\r\ncontent-length:");
  // 17 is the length of "\r\ncontent-length:"; stoull skips the blank before the number and stops
  // at the line's CR.
  if (at != std::string::npos) length = std::stoull(head.substr(at + 17));
  if (received.size() < end + 4 + length) return std::nullopt;
  return end + 4 + length;
}

ScriptedServer::ScriptedServer(Chooser choose)
    : script_{ScriptedReply{}}, choose_(std::move(choose)) {
  Start();
}

ScriptedServer::ScriptedServer(std::vector<ScriptedReply> script,
                               IpAddress::Family family)
    : script_(std::move(script)) {
  Start(family);
}

void ScriptedServer::Start(IpAddress::Family family) {
  ipv6_ = family == IpAddress::Family::kIpv6;
  Result<TcpListener> listener =
      TcpListener::Listen(0, stop_, /*backlog=*/128, family);
  if (!listener.ok()) {
    ADD_FAILURE() << "cannot listen on loopback: " << listener.error().code();
    return;
  }
  listener_.emplace(std::move(listener.value()));
  port_ = listener_->Port();
  thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ and signalled before stop_, so that a Serve waiting for Release wakes and
    // gives up.
    stopping_ = true;
  }
  changed_.notify_all();
  stop_.Set();
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedServer::Url(const std::string& path) const {
  return (ipv6_ ? "http://[::1]:" : "http://127.0.0.1:") +
         std::to_string(port_) + path;
}

std::vector<ConnectionRecord> ScriptedServer::Connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}

std::size_t ScriptedServer::Accepted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_.size();
}

bool ScriptedServer::WaitForAccepted(std::size_t count,
                                     std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout,
                           [&] { return records_.size() >= count; });
}

bool ScriptedServer::WaitForClientClose(std::size_t index,
                                        std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, [&] {
    return records_.size() > index && records_[index].client_closed;
  });
}

bool ScriptedServer::WaitForRequest(std::size_t index,
                                    std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, [&] {
    return records_.size() > index && records_[index].request_complete;
  });
}

void ScriptedServer::Release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++releases_;
  }
  changed_.notify_all();
}

void ScriptedServer::Run() {
  // Each accept appends exactly one record, so index is that record's position; a failed Accept,
  // the stop among them, ends the loop.
  for (std::size_t index = 0;; ++index) {
    Result<platform::TcpSocket> socket = listener_->Accept();
    if (!socket.ok()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      records_.emplace_back();
    }
    changed_.notify_all();
    const ScriptedReply& last = ServeConnection(socket.value(), index);
    if (last.then == ScriptedReply::Then::kReset) {
      ResetConnection(socket.value());
    } else {
      socket->Close();
    }
  }
}

const ScriptedReply& ScriptedServer::ServeConnection(
    platform::TcpSocket& socket, std::size_t index) {
  std::size_t from = 0;
  for (bool first = true;; first = false) {
    // A kept connection takes its next reply only once a request came on
    // it, so that a client that closes it instead leaves the reply for the
    // next connection.
    if (!first && !ReadRequest(socket, index, from)) {
      // Its default then is kClose, so Run closes the socket rather than resetting it.
      static const ScriptedReply kEnded;
      return kEnded;
    }
    const ScriptedReply& reply =
        script_[std::min(replies_++, script_.size() - 1)];
    // False ends the connection, and the reply's then decides in Run between reset and close.
    if (!Serve(socket, reply, index, &from)) return reply;
  }
}

bool ScriptedServer::ReadRequest(platform::TcpSocket& socket,
                                 std::size_t index, std::size_t from) {
  while (!RequestEnd(index, from)) {
    if (!ReceiveInto(socket, index, kRequestWaitMs)) return false;
  }
  return true;
}

bool ScriptedServer::Serve(platform::TcpSocket& socket,
                           const ScriptedReply& reply, std::size_t index,
                           std::size_t* from) {
  if (reply.read_request) {
    if (!ReadRequest(socket, index, *from)) return false;
    std::unique_lock<std::mutex> lock(mu_);
    records_[index].request_complete = true;
    ++records_[index].requests;
    changed_.notify_all();
    if (reply.await_release) {
      // Each Release frees one held reply; a Release given before the request came is counted and
      // taken here at once.
      changed_.wait(lock, [&] { return releases_ > 0 || stopping_; });
      if (stopping_) return false;
      --releases_;
    }
  }
  ScriptedReply chosen;
  const ScriptedReply* use = &reply;
  if (choose_) {
    std::string request;
    {
      std::lock_guard<std::mutex> lock(mu_);
      request = records_[index].received;
    }
    chosen = choose_(request);
    // Taken as kClose whatever the chooser set, so each chosen reply ends its connection.
    chosen.then = ScriptedReply::Then::kClose;
    use = &chosen;
  }
  std::string_view bytes = use->send;
  // npos or any count past the end sends all of send.
  bytes = bytes.substr(0, use->close_after);
  if (use->trickle_ms > 0) {
    char scratch[256];
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      std::string_view one = bytes.substr(at, 1);
      if (!socket.Send(std::span(&one, 1)).ok()) return false;
      // The pause is a wait on the socket, so the server's stop and the
      // client's end cut it short.
      Result<platform::Received> got = socket.Receive(scratch, use->trickle_ms);
      if (!got.ok() || got->kind == platform::Received::Kind::kClosed) {
        return false;
      }
    }
  } else if (!bytes.empty() && !socket.Send(std::span(&bytes, 1)).ok()) {
    return false;
  }
  switch (use->then) {
    case ScriptedReply::Then::kReset:
      return false;
    case ScriptedReply::Then::kClose:
      // Ending the send side lets the client see the end of the reply; the reads then go on
      // recording until the client ends or 20 s pass with nothing.
      socket.ShutdownSend();
      while (ReceiveInto(socket, index, kRequestWaitMs)) {
      }
      return false;
    case ScriptedReply::Then::kHold:
      // With -1 as the timeout only the client's end or the server's stop ends this wait.
      while (ReceiveInto(socket, index, -1)) {
      }
      return false;
    case ScriptedReply::Then::kKeep:
      break;
  }
  // The next request starts where this one ended.
  *from = RequestEnd(index, *from).value_or(*from);
  return true;
}

bool ScriptedServer::ReceiveInto(platform::TcpSocket& socket, std::size_t index,
                                 int timeout_ms) {
  char buffer[65536];
  Result<platform::Received> got = socket.Receive(buffer, timeout_ms);
  std::lock_guard<std::mutex> lock(mu_);
  if (got.ok() && got->kind == platform::Received::Kind::kData) {
    records_[index].received.append(buffer, got->size);
    return true;
  }
  // A reset or failure counts as the client's end too; the server's own
  // stop does not.
  if ((got.ok() && got->kind == platform::Received::Kind::kClosed) ||
      (!got.ok() && got.error().code() != platform::kWsaConnectionAborted)) {
    records_[index].client_closed = true;
    changed_.notify_all();
  }
  return false;
}

std::optional<std::size_t> ScriptedServer::RequestEnd(std::size_t index,
                                                      std::size_t from) const {
  std::lock_guard<std::mutex> lock(mu_);
  return HttpRequestEnd(records_[index].received, from);
}

}  // namespace morvane::testing
