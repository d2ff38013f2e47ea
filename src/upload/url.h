// The upload URL taken apart into where to connect, the request target and
// the Host header, exactly as the receiving server must see them. Pure
// text work, no I/O; any thread.
#ifndef MORVANE_UPLOAD_URL_H_
#define MORVANE_UPLOAD_URL_H_

#include <cstdint>
#include <string>

#include "base/exception.h"

namespace morvane {

// A scheme other than http or https without a port; its message is empty.
MORVANE_EXCEPTION_CLASS(EUnknownProtocol, Exception);

struct UploadUrl {
  // The host as written (a name or dotted IPv4); empty names the local
  // computer.
  std::string host;
  std::uint16_t port = 80;
  // https: the request goes inside a verified TLS connection.
  bool tls = false;
  // The request target, sent byte for byte.
  std::string target;
  // The Host header's value; empty means no Host header at all.
  std::string host_header;
};

// Takes `script` apart; https means port 443 unless one is given. Raises
// EUnknownProtocol for a scheme other than http or https without a port,
// EConvertError ("'<port>' is not a valid integer value") for a port that
// is not a decimal number, and ESocketError 10049 for a number that is no
// TCP port.
UploadUrl ParseUploadUrl(const std::string& script);

}  // namespace morvane

#endif  // MORVANE_UPLOAD_URL_H_
