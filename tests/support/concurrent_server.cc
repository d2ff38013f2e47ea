/*
 * Serves HTTP on an ephemeral loopback port, one thread per connection. The constructor starts a
 * thread that loops in Accept, which gives each accepted socket its own thread running Serve.
 * Serve reads until a whole request is in, records it, and answers. While hold_ is set, the answer
 * waits until Release or the destructor. Every shared field is guarded by mu_, and changed_ wakes
 * both the test's waits and the held connections.
 */
#include "concurrent_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "scripted_server.h"

namespace morvane::testing {

ConcurrentServer::ConcurrentServer(std::string answer)
    : answer_(std::move(answer)) {
  Result<TcpListener> listener = TcpListener::Listen(0, stop_);
  // On failure no listener or acceptor thread exists and port_ stays 0; the destructor's joinable
  // check then skips the join.
  if (!listener.ok()) {
    ADD_FAILURE() << "cannot listen on loopback: " << listener.error().code();
    return;
  }
  listener_.emplace(std::move(listener.value()));
  // Read after listening, since port 0 lets the system pick one.
  port_ = listener_->Port();
  // Started last, so listener_ is already set when Accept uses it.
  acceptor_ = std::thread([this] { Accept(); });
}

ConcurrentServer::~ConcurrentServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  stop_.Set();
  // The acceptor is joined first because it alone appends to connections_; the list can't grow
  // while it is walked below.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
}

std::string ConcurrentServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ConcurrentServer::SetAnswer(std::string answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_ = std::move(answer);
}

void ConcurrentServer::SetAnswers(Chooser choose) {
  std::lock_guard<std::mutex> lock(mu_);
  choose_ = std::move(choose);
}

void ConcurrentServer::Hold(bool hold) {
  std::lock_guard<std::mutex> lock(mu_);
  hold_ = hold;
}

void ConcurrentServer::Release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = false;
    // Held requests wait for releases_ to change, not for hold_. For example, a request held at
    // releases_ 2 still goes when Release makes it 3, even if Hold(true) follows at once.
    ++releases_;
  }
  changed_.notify_all();
}

std::vector<ConcurrentServer::Request> ConcurrentServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::size_t ConcurrentServer::Accepted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return accepted_;
}

std::size_t ConcurrentServer::MostHeld() const {
  std::lock_guard<std::mutex> lock(mu_);
  return most_held_;
}

bool ConcurrentServer::WaitForHeld(std::size_t count,
                                   std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

bool ConcurrentServer::WaitForRequests(std::size_t count,
                                       std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout,
                           [&] { return requests_.size() >= count; });
}

void ConcurrentServer::Accept() {
  // The index becomes Request::connection: 0 for the first accepted socket.
  for (std::size_t index = 0;; ++index) {
    Result<platform::TcpSocket> socket = listener_->Accept();
    // Any failed accept ends the acceptor thread.
    if (!socket.ok()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++accepted_;
    }
    changed_.notify_all();
    connections_.emplace_back(
        [this, index](platform::TcpSocket accepted) {
          Serve(std::move(accepted), index);
        },
        std::move(socket.value()));
  }
}

void ConcurrentServer::Serve(platform::TcpSocket socket, std::size_t index) {
  // Long enough for a loaded machine; the server's stop ends it sooner.
  constexpr int kRequestWaitMs = 30000;
  std::string received;
  // `from` marks the start of the first unanswered request. Several requests that arrive in one
  // read are answered one by one, without a new read.
  std::size_t from = 0;
  for (;;) {
    std::optional<std::size_t> end;
    while (!(end = HttpRequestEnd(received, from))) {
      char buffer[65536];
      Result<platform::Received> got = socket.Receive(buffer, kRequestWaitMs);
      // A timeout, a closed peer or anything but data ends the connection unanswered.
      if (!got.ok() || got->kind != platform::Received::Kind::kData) return;
      received.append(buffer, got->size);
    }
    std::string answer;
    {
      std::unique_lock<std::mutex> lock(mu_);
      requests_.push_back({index, received.substr(from, *end - from)});
      if (hold_) {
        ++held_;
        most_held_ = std::max(most_held_, held_);
        changed_.notify_all();
        const std::uint64_t releases = releases_;
        // Compares with the snapshot, so only a Release made after this request was held frees it.
        changed_.wait(lock,
                      [&] { return releases_ != releases || stopping_; });
        --held_;
      } else {
        changed_.notify_all();
      }
      // A stop ends the connection without an answer, whether or not it was held.
      if (stopping_) return;
      // A chooser set by SetAnswers wins over answer_. It is read under mu_, so the latest setting
      // applies.
      answer = choose_ ? choose_(requests_.back().bytes) : answer_;
    }
    from = *end;
    const std::string_view bytes = answer;
    if (!socket.Send(std::span(&bytes, 1)).ok()) return;
  }
}

}  // namespace morvane::testing
