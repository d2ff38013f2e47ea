#include "upload/http_client.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "upload/connection.h"
#include "upload/http_answer.h"
#include "upload/http_request.h"
#include "upload/route.h"
#include "upload/url.h"

namespace morvane {
namespace {

constexpr int kFailingBodyWaitMs = 2000;

// A failure through a proxy names it, so that an event can say which way
// the post went.
PostResult Via(PostResult result, const Route& route) {
  if (!result.ok() && route.through_proxy()) result.via = route.proxy_name;
  return result;
}

}  // namespace

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() { Disconnect(); }

PostResult HttpClient::Post(const std::string& url, const MultipartBody& body,
                            const std::function<void()>& request_sent) {
  // Every post has a connection of its own; the server sees the previous
  // one end just before the next begins.
  Disconnect();

  UploadUrl target;
  if (PostResult parsed = ParseUploadUrl(url, &target); !parsed.ok()) {
    return parsed;
  }
  if (abort_.is_set())
    return PostResult::Socket(platform::kWsaConnectionAborted);

  // An unusable CAFile fails the post before any connection is made.
  platform::TlsContext* tls = nullptr;
  if (target.tls) {
    if (PostResult ready = Tls(&tls); !ready.ok()) return ready;
  }
  // However the post ends, its connection is closed before the caller sees
  // the result, unless the answer let it stay open for the next post.
  std::unique_ptr<Connection> connection;
  const Route route = RouteFor(target, proxy_);
  if (PostResult opened =
          Connection::Open(target, route, proxy_.Authorization(), tls, abort_,
                           timeout_ms_, &connection);
      !opened.ok()) {
    return Via(std::move(opened), route);
  }
  bool keep = false;
  PostResult result = Exchange(target, body, *connection, request_sent, &keep);
  if (keep) {
    std::lock_guard<std::mutex> lock(mu_);
    kept_ = std::move(connection);
  }
  return Via(std::move(result), route);
}

PostResult HttpClient::Exchange(const UploadUrl& target,
                                const MultipartBody& body,
                                Connection& connection,
                                const std::function<void()>& request_sent,
                                bool* keep) {
  RequestHead request;
  // A proxy that takes the request itself needs to be told where it goes,
  // and its credentials. Inside a tunnel the request is the receiver's
  // alone: the proxy had them with the CONNECT.
  if (connection.route().kind == Route::Kind::kProxy) {
    request.target = target.AbsoluteTarget();
    request.proxy_authorization = proxy_.Authorization();
  } else {
    request.target = target.target;
  }
  request.host_header = target.host_header;
  request.content_type = body.ContentType();
  request.content_length = body.Size();
  request.basic_authorization = basic_challenge_;
  request.proxy_basic_authorization = proxy_basic_challenge_;
  request.cookie =
      cookies_.HeaderFor(target.host, target.target, /*over_tls=*/target.tls);
  const std::string head_text = BuildRequestHead(request);
  if (PostResult sent = connection.SendRequest(head_text, body, timeout_ms_);
      !sent.ok()) {
    return sent;
  }

  AnswerReader reader(connection.stream(), [&connection](ErrorCode error) {
    return connection.FailureOf(error);
  });
  if (timeout_ms_ >= 0) {
    reader.SetDeadline(std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(timeout_ms_));
  }
  if (request_sent) request_sent();
  AnswerHead head;
  do {
    if (PostResult read = ReadAnswerHead(reader, &head); !read.ok())
      return read;
    for (const char* name : {"Set-cookie", "Set-cookie2"}) {
      for (const std::string& value : head.FindAll(name)) {
        cookies_.Take(value, target.host);
      }
    }
  } while (head.code == 100);
  basic_challenge_ = basic_challenge_ || ChallengesBasic(head);
  proxy_basic_challenge_ = proxy_basic_challenge_ || ChallengesProxyBasic(head);

  const bool success = IsSuccess(head);
  if (!success) reader.SetTimeout(kFailingBodyWaitMs);
  if (PostResult dropped = DropAnswerBody(reader, head); !dropped.ok()) {
    return dropped;
  }
  if (platform::TlsSession* session = connection.session()) {
    // A TLS connection is never kept: its session would have to outlive
    // this post. close_notify lets the next post resume the session.
    (void)session->Shutdown(timeout_ms_);
  } else {
    *keep = !reader.closed() && KeepsConnection(head);
  }
  if (success) return PostResult::Ok();
  PostResult failed = PostResult::Answer(head.status_line, head.code);
  if (const std::string* location = head.Find("Location")) {
    failed.location = *location;
  }
  return failed;
}

void HttpClient::Abort() { abort_.Set(); }

void HttpClient::Arm() { abort_.Reset(); }

void HttpClient::UseCaFile(const std::string& ca_file) {
  ca_file_ = ca_file;
  tls_.reset();
}

PostResult HttpClient::Tls(platform::TlsContext** context) {
  if (!tls_) {
    platform::TlsFailure failure;
    tls_ = platform::TlsContext::Create(ca_file_, &failure, &abort_);
    if (failure.in_transport()) return PostResult::SocketFor(failure.code());
    if (!tls_) return PostResult::Failed(PostFailure::kTls, failure.reason());
  }
  *context = tls_.get();
  return PostResult::Ok();
}

void HttpClient::SetTimeout(std::int32_t seconds) {
  // Above 24 days the limit would not fit a wait's milliseconds; no one
  // means it as anything but "very long".
  constexpr std::int64_t kLongestMs = 0x7FFFFFFF;
  const std::int64_t ms = static_cast<std::int64_t>(seconds) * 1000;
  timeout_ms_ = seconds <= 0 ? -1 : static_cast<int>(std::min(ms, kLongestMs));
}

void HttpClient::Disconnect() {
  std::unique_ptr<Connection> kept;
  {
    std::lock_guard<std::mutex> lock(mu_);
    kept.swap(kept_);
  }
  // Closing a connection whose answer was read whole ends it in order: the
  // system sends the end of the stream itself, so a shutdown first would
  // add a call and nothing on the wire.
}

}  // namespace morvane
