// The upload URL taken apart into where to connect, the request target and
// the Host header, exactly as the receiving server must see them. Pure
// text work, no I/O; any thread.
#ifndef MORVANE_UPLOAD_URL_H_
#define MORVANE_UPLOAD_URL_H_

#include <cstdint>
#include <string>

#include "base/status.h"
#include "upload/post_result.h"

namespace morvane {

struct UploadUrl {
  // The host as written (a name, dotted IPv4, or IPv6 without the brackets
  // that the URL wraps it in); empty names the local computer.
  std::string host;
  std::uint16_t port = 80;
  // https: the request goes inside a verified TLS connection.
  bool tls = false;
  // The request target, sent byte for byte.
  std::string target;
  // The Host header's value; empty means no Host header at all.
  std::string host_header;

  // The host as a URL writes it: an IPv6 literal in its brackets.
  std::string UrlHost() const;
  // UrlHost(), ":" and the port, always with the port: what a CONNECT
  // request names.
  std::string Authority() const;
  // The request target for a proxy: the absolute URL "http://", the Host
  // header's value and the target.
  std::string AbsoluteTarget() const;
};

// Takes `script` apart into *url; https means port 443 unless one is
// given. Fails (kUnusableUrl) with an empty message for a scheme other than
// http or https without a port, with "'<port>' is not a valid integer
// value" for a port that is not a decimal number, with "'<host>' is not a
// valid IPv6 address" for a bracketed host that is none (or is followed by
// anything but a port), and with socket error 10049 for a number that is no
// TCP port.
PostResult ParseUploadUrl(const std::string& script, UploadUrl* url);

// Whether `script` can go into a request line as it is: a CR, LF or other
// control character would end the line or write lines of its own, so such
// a value fails, with a text that shows it (its credentials left out, its
// control characters as %XX). A blank is fine: it goes out as %20.
Status CheckScript(const std::string& script);

// `script` as the administrator may be shown it: without user:password@.
std::string UrlForDisplay(const std::string& script);

}  // namespace morvane

#endif  // MORVANE_UPLOAD_URL_H_
