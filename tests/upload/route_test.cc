/*
 * Checks how RouteFor picks a connection for an upload URL from the proxy settings. http and other
 * non-https schemes go through the http proxy as plain proxy requests. https goes through the
 * https proxy as a tunnel to the target host and port. A host on the no-proxy list goes direct.
 */
#include "upload/route.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

TEST(RouteTest, EachPostTakesTheWayTheSettingsSay) {
  ProxySettings proxy;
  proxy.http = ProxyServer{"web.lan", 3128};
  // An IPv6 proxy host: connect_to shows it bare, while proxy_name and tunnel_to put brackets
  // around it.
  proxy.https = ProxyServer{"::1", 3129};
  proxy.no_proxy = {"intranet.lan"};
  static const struct {
    const char* script;
    Route::Kind kind;
    const char* connect_to;  // host:port of the TCP connection
    const char* proxy_name;
    const char* tunnel_to;
  } cases[] = {
      {"http://srv/in", Route::Kind::kProxy, "web.lan:3128", "web.lan:3128",
       ""},
      {"https://srv/in", Route::Kind::kTunnel, "::1:3129", "[::1]:3129",
       "srv:443"},
      {"https://[2001:db8::1]:8443/in", Route::Kind::kTunnel, "::1:3129",
       "[::1]:3129", "[2001:db8::1]:8443"},
      {"ftp://srv:21/in", Route::Kind::kProxy, "web.lan:3128", "web.lan:3128",
       ""},
      {"http://intranet.lan:8080/in", Route::Kind::kDirect,
       "intranet.lan:8080", "", ""},
      {"https://intranet.lan/in", Route::Kind::kDirect, "intranet.lan:443", "",
       ""},
      {"recv.php", Route::Kind::kDirect, ":80", "", ""},
  };
  // A bare script name with no scheme parses with an empty host and port 80 and always goes
  // direct, as the last row shows.
  for (const auto& c : cases) {
    UploadUrl url;
    ASSERT_TRUE(ParseUploadUrl(c.script, &url).ok()) << c.script;
    const Route route = RouteFor(url, proxy);
    EXPECT_EQ(route.kind, c.kind) << c.script;
    EXPECT_EQ(route.host + ":" + std::to_string(route.port), c.connect_to)
        << c.script;
    EXPECT_EQ(route.proxy_name, c.proxy_name) << c.script;
    EXPECT_EQ(route.tunnel_to, c.tunnel_to) << c.script;
    EXPECT_EQ(route.through_proxy(), c.kind != Route::Kind::kDirect);
    // Without a proxy every post goes direct.
    EXPECT_EQ(RouteFor(url, ProxySettings()).kind, Route::Kind::kDirect);
  }
  // A kept connection serves only a post of the same route.
  UploadUrl one;
  UploadUrl other;
  ASSERT_TRUE(ParseUploadUrl("http://srv/a", &one).ok());
  ASSERT_TRUE(ParseUploadUrl("http://intranet.lan/a", &other).ok());
  // The same URL and settings give equal routes. A no-proxy host, or empty ProxySettings, gives a
  // route that compares unequal.
  EXPECT_EQ(RouteFor(one, proxy), RouteFor(one, proxy));
  EXPECT_FALSE(RouteFor(one, proxy) == RouteFor(other, proxy));
  EXPECT_FALSE(RouteFor(one, proxy) == RouteFor(one, ProxySettings()));
}

}  // namespace
}  // namespace morvane
