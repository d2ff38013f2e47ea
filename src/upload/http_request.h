// The head of an upload request (request line, headers and the empty line),
// built from what the URL, the body and the client's records say, exactly as
// the receiving server must see it. Pure text work, no I/O; any thread.
#ifndef MORVANE_UPLOAD_HTTP_REQUEST_H_
#define MORVANE_UPLOAD_HTTP_REQUEST_H_

#include <cstdint>
#include <string>

namespace morvane {

struct RequestHead {
  // The path and query; through a proxy, the absolute URL.
  std::string target;
  std::string host_header;  // empty: no Host header
  std::string content_type;
  std::uint64_t content_length = 0;
  bool basic_authorization = false;        // after a Basic challenge
  bool proxy_basic_authorization = false;  // after a proxy's one
  // The proxy's credentials ("Basic ..."), in place of the empty ones
  // above; empty: none.
  std::string proxy_authorization;
  std::string cookie;  // empty: no Cookie header
};

// Always HTTP/1.0 with "Connection: keep-alive"; the headers in their fixed
// order, each line ending in CR LF.
std::string BuildRequestHead(const RequestHead& head);

// The request that asks a proxy for a tunnel to `authority` ("host:port"):
// "CONNECT", its Host header and, when not empty, `proxy_authorization`
// as its Proxy-Authorization header.
std::string BuildConnectHead(const std::string& authority,
                             const std::string& proxy_authorization);

}  // namespace morvane

#endif  // MORVANE_UPLOAD_HTTP_REQUEST_H_
