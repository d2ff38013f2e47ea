/*
 * Picks a post's route: direct when the settings give no proxy for the host, otherwise to the
 * proxy, as a CONNECT tunnel for TLS targets.
 */
#include "upload/route.h"

namespace morvane {

Route RouteFor(const UploadUrl& target, const ProxySettings& proxy) {
  Route route;
  const ProxyServer* server = proxy.For(target.host, target.tls);
  if (server == nullptr) {
    route.host = target.host;
    route.port = target.port;
    return route;
  }
  route.kind = target.tls ? Route::Kind::kTunnel : Route::Kind::kProxy;
  route.host = server->host;
  route.port = server->port;
  route.proxy_name = server->Name();
  if (target.tls) route.tunnel_to = target.Authority();
  return route;
}

}  // namespace morvane
