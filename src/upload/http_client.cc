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
// close_notify on an idle connection goes into the socket's empty buffer;
// a limit only guards against a receiver gone mad.
constexpr int kCloseNotifyMs = 1000;
// A connection idle this long is looked at before it carries a request: no
// receiver ends one sooner, and one that goes on at once (the next file of
// a cycle) is spared the system calls. Should one be ended all the same,
// the post goes once more on a new connection.
constexpr std::chrono::milliseconds kLookAtIdleAfter{100};

// Where a connection leads, and which way; a kept one serves only posts
// to the same place the same way.
std::string KeyOf(const UploadUrl& target, const Route& route) {
  std::string key = (target.tls ? "https://" : "http://") + target.Authority();
  if (route.through_proxy()) key += " via " + route.proxy_name;
  return key;
}

// How a request fails on a kept connection that the receiver closed while
// it was idle: the end of the stream, or a reset, before any answer byte.
bool ClosedWhileIdle(const PostResult& result) {
  if (result.failure == PostFailure::kClosed) return true;
  if (result.failure != PostFailure::kSocket) return false;
  return result.code == platform::kWsaConnectionAborted ||
         result.code == platform::kWsaConnectionReset ||
         result.code == platform::kWsaShutdown;
}

// A TLS connection ends with close_notify, so that its session can be
// resumed. A plain one needs nothing: its answer was read whole, and
// closing it ends the stream in order.
void Close(std::unique_ptr<Connection> connection) {
  if (platform::TlsSession* session = connection->session()) {
    (void)session->Shutdown(kCloseNotifyMs);
  }
}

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
  // Without KeepAlive every post has a connection of its own; the server
  // sees the previous one end just before the next begins.
  if (!keep_alive_) Disconnect();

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
  // The caller's work overlaps the receiver's once, whichever connection
  // carries the request.
  bool told = false;
  const std::function<void()> sent_once = [&] {
    if (request_sent && !told) request_sent();
    told = true;
  };
  const Route route = RouteFor(target, proxy_);
  return Via(PostAlong(target, route, tls, body, sent_once), route);
}

PostResult HttpClient::PostAlong(const UploadUrl& target, const Route& route,
                                 platform::TlsContext* tls,
                                 const MultipartBody& body,
                                 const std::function<void()>& request_sent) {
  const std::string key = KeyOf(target, route);
  // However the post ends, its connection is closed before the caller sees
  // the result, unless the answer let it stay open for the next post.
  std::unique_ptr<Connection> connection =
      keep_alive_ ? TakeKept(key) : nullptr;
  const bool reused = connection != nullptr;
  if (!reused) {
    if (PostResult opened = Open(target, route, tls, &connection);
        !opened.ok()) {
      return opened;
    }
  }
  bool keep = false;
  bool answered = false;
  PostResult result =
      Exchange(target, body, *connection, request_sent, &keep, &answered);
  if (reused && !answered && ClosedWhileIdle(result) && !abort_.is_set()) {
    // The receiver had closed the kept connection: nothing of this request
    // was taken, and a new connection says how the receiver is now.
    connection.reset();
    if (StreamedValue* value = body.Streamed()) {
      if (!value->Rewind().ok()) return result;
    }
    if (PostResult opened = Open(target, route, tls, &connection);
        !opened.ok()) {
      return opened;
    }
    result = Exchange(target, body, *connection, request_sent, &keep,
                      &answered);
  }
  if (keep) Keep(key, std::move(connection));
  return result;
}

PostResult HttpClient::Open(const UploadUrl& target, const Route& route,
                            platform::TlsContext* tls,
                            std::unique_ptr<Connection>* connection) {
  return Connection::Open(target, route, proxy_.Authorization(), tls, abort_,
                          timeout_ms_, connection);
}

PostResult HttpClient::Exchange(const UploadUrl& target,
                                const MultipartBody& body,
                                Connection& connection,
                                const std::function<void()>& request_sent,
                                bool* keep, bool* answered) {
  *keep = false;
  *answered = false;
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
  {
    std::lock_guard<std::mutex> lock(mu_);
    request.basic_authorization = basic_challenge_;
    request.proxy_basic_authorization = proxy_basic_challenge_;
    request.cookie =
        cookies_.HeaderFor(target.host, target.target, /*over_tls=*/target.tls);
  }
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
  PostResult result = ReadAnswer(target, reader, connection, keep);
  *answered = reader.received_any();
  return result;
}

PostResult HttpClient::ReadAnswer(const UploadUrl& target,
                                  AnswerReader& reader, Connection& connection,
                                  bool* keep) {
  AnswerHead head;
  do {
    if (PostResult read = ReadAnswerHead(reader, &head); !read.ok())
      return read;
    std::lock_guard<std::mutex> lock(mu_);
    for (const char* name : {"Set-cookie", "Set-cookie2"}) {
      for (const std::string& value : head.FindAll(name)) {
        cookies_.Take(value, target.host);
      }
    }
  } while (head.code == 100);
  {
    std::lock_guard<std::mutex> lock(mu_);
    basic_challenge_ = basic_challenge_ || ChallengesBasic(head);
    proxy_basic_challenge_ =
        proxy_basic_challenge_ || ChallengesProxyBasic(head);
  }

  const bool success = IsSuccess(head);
  if (!success) reader.SetTimeout(kFailingBodyWaitMs);
  if (PostResult dropped = DropAnswerBody(reader, head); !dropped.ok()) {
    return dropped;
  }
  // Anything after the answer would be read as the next one's start.
  const bool may_stay =
      !reader.closed() && !reader.holds_unread() && KeepsConnection(head);
  platform::TlsSession* session = connection.session();
  if (session != nullptr && !(keep_alive_ && may_stay)) {
    // close_notify lets a later post resume the session.
    (void)session->Shutdown(timeout_ms_);
  } else {
    *keep = may_stay;
  }
  if (success) return PostResult::Ok();
  PostResult failed = PostResult::Answer(head.status_line, head.code);
  if (const std::string* location = head.Find("Location")) {
    failed.location = *location;
  }
  return failed;
}

std::unique_ptr<Connection> HttpClient::TakeKept(const std::string& key) {
  for (;;) {
    Kept kept;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Kept for another receiver (a start changed the URL): of no further
      // use.
      std::erase_if(kept_, [&key](const Kept& each) { return each.key != key; });
      if (kept_.empty()) return nullptr;
      kept = std::move(kept_.back());
      kept_.pop_back();
    }
    // One the receiver ended while it was idle goes, and so does its
    // session: nothing more can be said on it.
    if (std::chrono::steady_clock::now() - kept.since < kLookAtIdleAfter ||
        kept.connection->FitForReuse()) {
      return std::move(kept.connection);
    }
  }
}

void HttpClient::Keep(const std::string& key,
                      std::unique_ptr<Connection> connection) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_.size() < most_kept_) {
      kept_.push_back(Kept{key, std::move(connection),
                           std::chrono::steady_clock::now()});
      return;
    }
  }
  Close(std::move(connection));
}

void HttpClient::Abort() { abort_.Set(); }

void HttpClient::Arm() { abort_.Reset(); }

void HttpClient::UseCaFile(const std::string& ca_file) {
  // The kept TLS connections' sessions belong to the context that goes.
  Disconnect();
  std::lock_guard<std::mutex> lock(mu_);
  ca_file_ = ca_file;
  tls_.reset();
}

PostResult HttpClient::Tls(platform::TlsContext** context) {
  std::lock_guard<std::mutex> lock(mu_);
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

void HttpClient::SetConnections(int count) {
  most_kept_ = static_cast<std::size_t>(std::max(1, count));
}

void HttpClient::Disconnect() {
  std::vector<Kept> kept;
  {
    std::lock_guard<std::mutex> lock(mu_);
    kept.swap(kept_);
  }
  for (Kept& each : kept) Close(std::move(each.connection));
}

}  // namespace morvane
