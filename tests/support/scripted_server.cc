#include "scripted_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string_view>

#include "base/ascii.h"

namespace morvane::testing {
namespace {

// Long enough for a loaded machine, short enough that a client that never
// finishes its request can't hang a test run.
constexpr int kRequestWaitMs = 20000;

}  // namespace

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
  for (std::size_t index = 0;; ++index) {
    Result<platform::TcpSocket> socket = listener_->Accept();
    if (!socket.ok()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      records_.emplace_back();
    }
    changed_.notify_all();
    const ScriptedReply& reply = script_[std::min(index, script_.size() - 1)];
    Serve(socket.value(), reply, index);
    if (reply.then == ScriptedReply::Then::kReset) {
      ResetConnection(socket.value());
    } else {
      socket->Close();
    }
  }
}

void ScriptedServer::Serve(platform::TcpSocket& socket,
                           const ScriptedReply& reply, std::size_t index) {
  if (reply.read_request) {
    while (!RequestComplete(index)) {
      if (!ReceiveInto(socket, index, kRequestWaitMs)) return;
    }
    std::unique_lock<std::mutex> lock(mu_);
    records_[index].request_complete = true;
    changed_.notify_all();
    if (reply.await_release) {
      changed_.wait(lock, [&] { return releases_ > 0 || stopping_; });
      if (stopping_) return;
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
    chosen.then = ScriptedReply::Then::kClose;
    use = &chosen;
  }
  std::string_view bytes = use->send;
  bytes = bytes.substr(0, use->close_after);
  if (use->trickle_ms > 0) {
    char scratch[256];
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      std::string_view one = bytes.substr(at, 1);
      if (!socket.Send(std::span(&one, 1)).ok()) return;
      // The pause is a wait on the socket, so the server's stop and the
      // client's end cut it short.
      Result<platform::Received> got = socket.Receive(scratch, use->trickle_ms);
      if (!got.ok() || got->kind == platform::Received::Kind::kClosed) return;
    }
  } else if (!bytes.empty() && !socket.Send(std::span(&bytes, 1)).ok()) {
    return;
  }
  switch (use->then) {
    case ScriptedReply::Then::kReset:
      return;
    case ScriptedReply::Then::kClose:
      socket.ShutdownSend();
      while (ReceiveInto(socket, index, kRequestWaitMs)) {
      }
      return;
    case ScriptedReply::Then::kHold:
      while (ReceiveInto(socket, index, -1)) {
      }
      return;
  }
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

bool ScriptedServer::RequestComplete(std::size_t index) const {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string& received = records_[index].received;
  std::size_t end = received.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = ascii::LowerCopy(received.substr(0, end + 2));
  std::size_t length = 0;
  std::size_t at = head.find("\r\ncontent-length:");
  if (at != std::string::npos) {
    length = std::stoull(head.substr(at + 17));
  }
  return received.size() >= end + 4 + length;
}

}  // namespace morvane::testing
