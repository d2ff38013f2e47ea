#include "scripted_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

namespace morvane::testing {
namespace {

// Long enough for a loaded machine, short enough that a client that never
// finishes its request can't hang a test run.
constexpr int kRequestWaitMs = 20000;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<ScriptedReply> script)
    : script_(std::move(script)) {
  std::uint32_t error = 0;
  listener_ = platform::TcpListener::Listen(0, &error);
  if (!listener_) {
    ADD_FAILURE() << "cannot listen on loopback: " << error;
    return;
  }
  port_ = listener_->Port();
  thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    if (current_ != nullptr) current_->Abort();
  }
  if (listener_) listener_->Abort();
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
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

void ScriptedServer::Run() {
  for (std::size_t index = 0;; ++index) {
    std::uint32_t error = 0;
    std::unique_ptr<platform::TcpSocket> socket = listener_->Accept(&error);
    if (!socket) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      current_ = socket.get();
      records_.emplace_back();
    }
    changed_.notify_all();
    const ScriptedReply& reply = script_[std::min(index, script_.size() - 1)];
    Serve(*socket, reply, index);
    {
      std::lock_guard<std::mutex> lock(mu_);
      current_ = nullptr;
    }
    if (reply.then == ScriptedReply::Then::kReset) {
      socket->Reset();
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
  }
  std::string_view bytes = reply.send;
  bytes = bytes.substr(0, reply.close_after);
  if (!bytes.empty() && socket.Send(&bytes, 1) != 0) return;
  switch (reply.then) {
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
  platform::ReceiveResult got =
      socket.Receive(buffer, sizeof(buffer), timeout_ms);
  std::lock_guard<std::mutex> lock(mu_);
  if (got.kind == platform::ReceiveResult::Kind::kData) {
    records_[index].received.append(buffer, got.size);
    return true;
  }
  if (got.kind == platform::ReceiveResult::Kind::kClosed ||
      (got.kind == platform::ReceiveResult::Kind::kFailed &&
       got.error != platform::kWsaConnectionAborted)) {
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
  std::string head = Lower(received.substr(0, end + 2));
  std::size_t length = 0;
  std::size_t at = head.find("\r\ncontent-length:");
  if (at != std::string::npos) {
    length = std::stoull(head.substr(at + 17));
  }
  return received.size() >= end + 4 + length;
}

}  // namespace morvane::testing
