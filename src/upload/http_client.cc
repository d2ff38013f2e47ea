#include "upload/http_client.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"
#include "upload/cookie_store.h"
#include "upload/http_answer.h"
#include "upload/socket_error.h"
#include "upload/url.h"

namespace morvane {
namespace {

constexpr std::size_t kMaxWrite = 32768;
constexpr int kFailingBodyWaitMs = 2000;
// Base64 of a lone colon: an empty user name and an empty password.
constexpr char kEmptyBasicCredentials[] = "Basic Og==";

bool StartsWithWordBasic(const std::string& value) {
  static const char kWord[] = "basic";
  if (value.size() < 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return value.size() == 5 || value[5] == ' ' || value[5] == '\t';
}

bool SaysKeepAlive(const std::string* value) {
  if (value == nullptr) return false;
  std::size_t begin = value->find_first_not_of(" \t");
  std::size_t end = value->find_last_not_of(" \t");
  if (begin == std::string::npos) return false;
  std::string word = value->substr(begin, end - begin + 1);
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return word == "keep-alive";
}

}  // namespace

struct HttpClient::State {
  // Guards the two socket slots. The posting thread alone creates, uses and
  // closes the socket of a post in flight; Disconnect may only Abort() it.
  std::mutex mu;
  platform::TcpSocket* in_flight = nullptr;
  std::unique_ptr<platform::TcpSocket> idle;

  // Used by the posting thread only.
  CookieStore cookies;
  bool basic_challenge = false;
  bool proxy_basic_challenge = false;

  std::unique_ptr<platform::TcpSocket> TakeIdle() {
    std::lock_guard<std::mutex> lock(mu);
    return std::move(idle);
  }
};

namespace {

void CloseOrderly(std::unique_ptr<platform::TcpSocket> socket) {
  if (!socket) return;
  socket->ShutdownSend();
  socket->Close();
}

std::uint32_t SendBody(platform::TcpSocket& socket, const MultipartBody& body) {
  // Head, value and tail go out gathered into writes of at most 32768
  // bytes, so the value is never copied and small bodies take one write.
  const std::string_view parts[] = {body.Head(), body.Value(), body.Tail()};
  std::size_t part = 0;
  std::size_t offset = 0;
  while (part < 3) {
    std::string_view pieces[3];
    std::size_t count = 0;
    std::size_t room = kMaxWrite;
    while (part < 3 && room > 0) {
      std::size_t take = std::min(room, parts[part].size() - offset);
      if (take > 0) pieces[count++] = parts[part].substr(offset, take);
      room -= take;
      offset += take;
      if (offset == parts[part].size()) {
        ++part;
        offset = 0;
      }
    }
    if (count == 0) break;
    std::uint32_t error = socket.Send(pieces, count);
    if (error != 0) return error;
  }
  return 0;
}

}  // namespace

HttpClient::HttpClient() : state_(std::make_unique<State>()) {}

HttpClient::~HttpClient() { CloseOrderly(state_->TakeIdle()); }

void HttpClient::Disconnect() {
  std::unique_ptr<platform::TcpSocket> idle;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->in_flight != nullptr) {
      state_->in_flight->Abort();
      return;
    }
    idle = std::move(state_->idle);
  }
  CloseOrderly(std::move(idle));
}

void HttpClient::Post(const std::string& url, const MultipartBody& body) {
  try {
    PostOnce(url, body);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  }
}

void HttpClient::PostOnce(const std::string& url, const MultipartBody& body) {
  State& state = *state_;
  // Every post has a connection of its own; the server sees the previous
  // one end just before the next begins.
  CloseOrderly(state.TakeIdle());

  UploadUrl target = ParseUploadUrl(url);

  std::uint32_t error = 0;
  std::unique_ptr<platform::TcpSocket> socket =
      platform::TcpSocket::Create(&error);
  if (!socket) throw ESocketError(error);
  // Registered before the name lookup, so that a Disconnect from here on
  // aborts the post.
  {
    std::lock_guard<std::mutex> lock(state.mu);
    state.in_flight = socket.get();
  }
  bool keep = false;
  struct Release {
    State& state;
    std::unique_ptr<platform::TcpSocket>& socket;
    bool& keep;
    ~Release() {
      {
        std::lock_guard<std::mutex> lock(state.mu);
        state.in_flight = nullptr;
        if (keep) {
          state.idle = std::move(socket);
          return;
        }
      }
      socket->Close();
    }
  } release{state, socket, keep};

  platform::Ipv4Address address;
  error = platform::ResolveIpv4(target.host, &address);
  if (error != 0) throw ESocketError(error);
  error = socket->Connect(address, target.port);
  if (error != 0) throw ESocketError(error);

  std::string request = "POST " + target.target + " HTTP/1.0\r\n";
  request += "Connection: keep-alive\r\n";
  request += "Content-Type: " + body.ContentType() + "\r\n";
  request += "Content-Length: " + std::to_string(body.Size()) + "\r\n";
  if (!target.host_header.empty()) {
    request += "Host: " + target.host_header + "\r\n";
  }
  request += "Accept: text/html, */*\r\n";
  request += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  if (state.basic_challenge) {
    request += std::string("Authorization: ") + kEmptyBasicCredentials + "\r\n";
  }
  if (state.proxy_basic_challenge) {
    request +=
        std::string("Proxy-Authorization: ") + kEmptyBasicCredentials + "\r\n";
  }
  std::string cookie = state.cookies.HeaderFor(target.host, target.target);
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  request += "\r\n";

  std::string_view headers = request;
  error = socket->Send(&headers, 1);
  if (error == 0) error = SendBody(*socket, body);
  // The socket is closed on the way out, before the caller sees the error.
  if (error != 0) throw ESocketError(error);

  AnswerReader reader(*socket);
  AnswerHead head;
  for (;;) {
    head = ReadAnswerHead(reader);
    for (const char* name : {"Set-cookie", "Set-cookie2"}) {
      for (const std::string& value : head.FindAll(name)) {
        state.cookies.Take(value, target.host);
      }
    }
    if (head.code != 100) break;
  }
  if (head.code == 401) {
    for (const std::string& value : head.FindAll("WWW-Authenticate")) {
      if (StartsWithWordBasic(value)) state.basic_challenge = true;
    }
  }
  if (head.code == 407) {
    const std::string* value = head.Find("Proxy-Authenticate");
    if (value && StartsWithWordBasic(*value))
      state.proxy_basic_challenge = true;
  }

  bool redirect = (head.code >= 300 && head.code <= 399 && head.code != 304) ||
                  head.Find("Location") != nullptr;
  bool success = !redirect && head.code >= 200 && head.code <= 299;
  if (!success) reader.SetTimeout(kFailingBodyWaitMs);
  DropAnswerBody(reader, head);

  keep = !reader.closed() && (SaysKeepAlive(head.Find("Connection")) ||
                              SaysKeepAlive(head.Find("Proxy-Connection")));
  if (!success) throw EHttpProtocolError(head.status_line, head.code);
}

}  // namespace morvane
