/*
 * Builds the text of the two request heads the client sends: a POST carrying the upload, and a
 * CONNECT asking a proxy for a tunnel, both assembled line by line through AddHeader.
 */
#include "upload/http_request.h"

#include <string>

namespace morvane {
namespace {

// Base64 of a lone colon: an empty user name and an empty password, the
// only credentials the client ever has.
constexpr char kEmptyBasicCredentials[] = "Basic Og==";

void AddHeader(std::string* out, const char* name, const std::string& value) {
  *out += name;
  *out += ": ";
  *out += value;
  *out += "\r\n";
}

}  // namespace

std::string BuildRequestHead(const RequestHead& head) {
  std::string out = "POST " + head.target + " HTTP/1.0\r\n";
  AddHeader(&out, "Connection", "keep-alive");
  AddHeader(&out, "Content-Type", head.content_type);
  // The length of the whole multipart body, as MultipartBody::Size gives it: part head, value and
  // tail together.
  AddHeader(&out, "Content-Length", std::to_string(head.content_length));
  if (!head.host_header.empty()) AddHeader(&out, "Host", head.host_header);
  AddHeader(&out, "Accept", "text/html, */*");
  AddHeader(&out, "User-Agent", "Mozilla/3.0 (compatible; Indy Library)");
  if (head.basic_authorization) {
    AddHeader(&out, "Authorization", kEmptyBasicCredentials);
  }
  // The proxy's own credentials take the place of the empty ones, so at most one
  // Proxy-Authorization line is sent.
  if (!head.proxy_authorization.empty()) {
    AddHeader(&out, "Proxy-Authorization", head.proxy_authorization);
  } else if (head.proxy_basic_authorization) {
    AddHeader(&out, "Proxy-Authorization", kEmptyBasicCredentials);
  }
  if (!head.cookie.empty()) AddHeader(&out, "Cookie", head.cookie);
  // The empty line ends the head; the body's bytes follow it directly.
  out += "\r\n";
  return out;
}

std::string BuildConnectHead(const std::string& authority,
                             const std::string& proxy_authorization) {
  std::string out = "CONNECT " + authority + " HTTP/1.0\r\n";
  AddHeader(&out, "Host", authority);
  if (!proxy_authorization.empty()) {
    AddHeader(&out, "Proxy-Authorization", proxy_authorization);
  }
  out += "\r\n";
  return out;
}

}  // namespace morvane
