// Which way a post's connection takes to the receiver: straight to it,
// through an http proxy that takes the request itself (with the absolute
// URL in its request line), or through a tunnel that the proxy opens with
// CONNECT and TLS then runs through to the receiver. Chosen for each post
// from the URL and the proxy settings; a kept connection carries a later
// post only if that post takes the same route. Plain values; any thread.
#ifndef MORVANE_UPLOAD_ROUTE_H_
#define MORVANE_UPLOAD_ROUTE_H_

#include <cstdint>
#include <string>

#include "config/proxy_settings.h"
#include "upload/url.h"

namespace morvane {

struct Route {
  enum class Kind { kDirect, kProxy, kTunnel };

  Kind kind = Kind::kDirect;
  // Where the TCP connection goes: the receiver's host (as the URL writes
  // it, IPv6 without brackets) or the proxy's.
  std::string host;
  std::uint16_t port = 0;
  // kProxy and kTunnel: the proxy as texts name it ("host:port").
  std::string proxy_name;
  // kTunnel: what CONNECT asks for, the receiver's "host:port".
  std::string tunnel_to;

  bool through_proxy() const { return kind != Kind::kDirect; }
  friend bool operator==(const Route&, const Route&) = default;
};

// The route of a post to `target`: https through a proxy is a tunnel, any
// other post through a proxy goes to it as a whole; a host the settings
// bypass, and a URL without a host, go direct.
Route RouteFor(const UploadUrl& target, const ProxySettings& proxy);

}  // namespace morvane

#endif  // MORVANE_UPLOAD_ROUTE_H_
