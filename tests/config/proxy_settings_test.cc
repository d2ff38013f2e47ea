// The proxy's settings as texts: what each value may be, which hosts go
// direct, the credentials' header, and WinHTTP's forms for "system".
#include "config/proxy_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

TEST(ProxySettingsTest, ProxyServerIsHostAndPort) {
  static const struct {
    const char* text;
    const char* name;     // the server as texts show it; nullptr: refused
    const char* message;  // the failure's text, where refused
  } cases[] = {
      {"proxy.lan:3128", "proxy.lan:3128", nullptr},
      {"  proxy.lan:3128 ", "proxy.lan:3128", nullptr},
      {"http://proxy.lan:3128", "proxy.lan:3128", nullptr},
      {"HTTP://proxy.lan:3128/", "proxy.lan:3128", nullptr},
      {"10.0.0.1:8080", "10.0.0.1:8080", nullptr},
      {"[::1]:3128", "[::1]:3128", nullptr},
      {"http://[2001:db8::1]:80/", "[2001:db8::1]:80", nullptr},
      {"proxy.lan", nullptr,
       "'proxy.lan' is not a valid value for 'ProxyServer' (host:port)"},
      {"proxy.lan:", nullptr,
       "'proxy.lan:' is not a valid value for 'ProxyServer' (host:port)"},
      {"proxy.lan:0", nullptr,
       "'proxy.lan:0' is not a valid value for 'ProxyServer' (host:port)"},
      {"proxy.lan:65536", nullptr,
       "'proxy.lan:65536' is not a valid value for 'ProxyServer' "
       "(host:port)"},
      {"proxy.lan:31x8", nullptr,
       "'proxy.lan:31x8' is not a valid value for 'ProxyServer' (host:port)"},
      {":3128", nullptr,
       "':3128' is not a valid value for 'ProxyServer' (host:port)"},
      {"::1:3128", nullptr,
       "'::1:3128' is not a valid value for 'ProxyServer' (host:port)"},
      {"[::1:3128", nullptr,
       "'[::1:3128' is not a valid value for 'ProxyServer' (host:port)"},
      {"proxy lan:3128", nullptr,
       "'proxy lan:3128' is not a valid value for 'ProxyServer' "
       "(host:port)"},
      {"https://proxy.lan:3128", nullptr,
       "'https://proxy.lan:3128' is not a valid value for 'ProxyServer' (a "
       "proxy spoken to in plain http: host:port)"},
      {"socks5://proxy.lan:1080", nullptr,
       "'socks5://proxy.lan:1080' is not a valid value for 'ProxyServer' (a "
       "proxy spoken to in plain http: host:port)"},
      // A password may stand before "@": the text is not repeated.
      {"http://alice:s3cret@proxy.lan:3128", nullptr,
       "'ProxyServer' must not hold a user name or password: set "
       "'ProxyUser' and 'ProxyPassword' instead"},
  };
  for (const auto& c : cases) {
    StatusOr<ProxyServer> server = ParseProxyServer(c.text);
    if (c.name == nullptr) {
      ASSERT_FALSE(server.ok()) << c.text;
      EXPECT_EQ(server.status().message(), c.message) << c.text;
      continue;
    }
    ASSERT_TRUE(server.ok()) << c.text << ": " << server.status().message();
    EXPECT_EQ(server->Name(), c.name) << c.text;
  }
}

TEST(ProxySettingsTest, NoProxySaysWhichHostsGoDirect) {
  ProxySettings proxy;
  StatusOr<std::vector<std::string>> entries = ParseNoProxy(
      " intranet.lan, .corp.example ,10.1.2.3,[::1], 2001:db8::7, "
      "*.test, <local>,,Mixed.Case");
  ASSERT_TRUE(entries.ok()) << entries.status().message();
  proxy.no_proxy = entries.value();
  proxy.http = ProxyServer{"proxy.lan", 3128};
  proxy.https = proxy.http;
  static const struct {
    const char* host;
    bool direct;
  } cases[] = {
      {"intranet.lan", true},
      {"INTRANET.lan", true},
      {"www.intranet.lan", false},  // a name matches itself only
      {"a.corp.example", true},
      {"a.b.CORP.example", true},
      {"corp.example", false},  // a ".suffix" matches the names below it
      {"xcorp.example", false},
      {"10.1.2.3", true},
      {"10.1.2.30", false},
      {"::1", true},
      {"0:0::1", true},  // the same address written otherwise
      {"2001:db8::7", true},
      {"2001:db8::8", false},
      {"x.test", true},
      {"test.org", false},
      {"receiver", true},  // <local>: a name without a dot
      {"receiver.lan", false},
      {"mixed.case", true},
      {"srv.example.org", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy.Bypasses(c.host), c.direct) << c.host;
    EXPECT_EQ(proxy.For(c.host, /*tls=*/false) == nullptr, c.direct)
        << c.host;
  }
  // A URL without a host (this computer) has nothing to name to a proxy.
  EXPECT_EQ(proxy.For("", false), nullptr);
  ProxySettings direct;
  EXPECT_EQ(direct.For("srv.example.org", true), nullptr);
}

TEST(ProxySettingsTest, NoProxyRefusesWhatIsNoHost) {
  for (const char* entry : {"srv:8080", "http://srv", "10.0.0.0/8", "a b",
                            "[::1]:80", "srv/path", "user@srv"}) {
    StatusOr<std::vector<std::string>> entries =
        ParseNoProxy(std::string("ok.lan,") + entry);
    ASSERT_FALSE(entries.ok()) << entry;
    EXPECT_EQ(entries.status().message(),
              "'" + std::string(entry) +
                  "' is not a valid entry of 'NoProxy' (host names, "
                  ".suffixes or IP addresses)");
  }
}

TEST(ProxySettingsTest, CredentialsGoAsBasicAndOnlyWhenAUserIsSet) {
  ProxySettings proxy;
  EXPECT_EQ(proxy.Authorization(), "");
  proxy.user = "alice";
  proxy.password = "pa:ss word";
  // Base64 of "alice:pa:ss word"; a colon in the password is carried.
  EXPECT_EQ(proxy.Authorization(), "Basic YWxpY2U6cGE6c3Mgd29yZA==");
  proxy.user = "\xE9t\xE9";
  proxy.password = "";
  EXPECT_EQ(proxy.Authorization(), "Basic 6XTpOg==");
  proxy.user = "ab";
  EXPECT_EQ(proxy.Authorization(), "Basic YWI6");
}

TEST(ProxySettingsTest, TheFourValuesTogether) {
  static const struct {
    const char* server;
    const char* user;
    const char* password;
    const char* no_proxy;
    const char* message;  // "" when they are used
  } cases[] = {
      {"", "", "", "", ""},
      {"proxy.lan:3128", "", "", "", ""},
      {"proxy.lan:3128", "alice", "", "", ""},
      {"proxy.lan:3128", "alice", "secret", "intranet.lan", ""},
      // Settings that could only fail every post later fail the start.
      {"proxy.lan:3128", "al:ice", "secret", "",
       "'ProxyUser' must not hold ':', which Basic authentication can not "
       "carry"},
      {"proxy.lan:3128", "", "secret", "",
       "'ProxyPassword' is set without 'ProxyUser'"},
      {"proxy.lan:3128", "", "", "a:1",
       "'a:1' is not a valid entry of 'NoProxy' (host names, .suffixes or "
       "IP addresses)"},
      {"proxy.lan", "", "", "",
       "'proxy.lan' is not a valid value for 'ProxyServer' (host:port)"},
  };
  for (const auto& c : cases) {
    ProxySettings proxy;
    const Status made = MakeProxySettings(c.server, c.user, c.password,
                                          /*password_protected=*/false,
                                          c.no_proxy, &proxy);
    EXPECT_EQ(made.message(), c.message) << c.server << " " << c.user;
    // Nothing in a failure's text is the password.
    EXPECT_EQ(made.message().find("secret"), std::string::npos);
    if (!made.ok()) continue;
    EXPECT_EQ(proxy.http.has_value(), *c.server != '\0') << c.server;
    EXPECT_EQ(proxy.http, proxy.https) << c.server;
    EXPECT_EQ(proxy.user, c.user);
    EXPECT_EQ(proxy.password, c.password);
  }
}

TEST(ProxySettingsTest, TheMachinesWinHttpProxyInItsOwnForms) {
  static const struct {
    bool set;
    const char* proxy;
    const char* bypass;
    const char* http;   // the http proxy's name, "" for none
    const char* https;  // the https proxy's name, "" for none
    std::vector<const char*> direct;
    const char* message;  // "" when usable
  } cases[] = {
      {false, "", "", "", "", {}, ""},
      {true, "proxy.lan:8080", "", "proxy.lan:8080", "proxy.lan:8080", {}, ""},
      // WinHTTP's default port, and its "scheme=" list.
      {true, "proxy.lan", "", "proxy.lan:80", "proxy.lan:80", {}, ""},
      {true, "http=web.lan:3128;https=tls.lan:3129", "", "web.lan:3128",
       "tls.lan:3129", {}, ""},
      {true, "https=tls.lan:3129 ftp=f.lan:21", "", "", "tls.lan:3129", {},
       ""},
      {true, "http=http://web.lan:3128/", "", "web.lan:3128", "", {}, ""},
      {true, "socks=s.lan:1080", "", "", "", {}, ""},
      {true, "proxy.lan:8080", "<local>;*.corp.example 10.*", "proxy.lan:8080",
       "proxy.lan:8080", {"receiver", "a.corp.example", "10.9.8.7"}, ""},
      {true, "proxy.lan:80x", "", "", "", {},
       "'proxy.lan:80x' is not a valid value for the system's proxy (netsh "
       "winhttp show proxy) (host:port)"},
      {true, "proxy.lan:8080", "a/b", "", "", {},
       "the system's proxy bypass list: 'a/b' is not a valid entry of "
       "'NoProxy' (host names, .suffixes or IP addresses)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    ProxySettings settings;
    settings.no_proxy = {"own.lan"};
    const Status taken = TakeSystemProxy(
        platform::SystemProxy{c.set, c.proxy, c.bypass}, &settings);
    EXPECT_EQ(taken.message(), c.message);
    if (!taken.ok()) continue;
    EXPECT_TRUE(settings.from_system);
    EXPECT_EQ(settings.http ? settings.http->Name() : "", c.http);
    EXPECT_EQ(settings.https ? settings.https->Name() : "", c.https);
    // The key's own NoProxy stays, the machine's list comes after it.
    EXPECT_TRUE(settings.Bypasses("own.lan"));
    for (const char* host : c.direct) {
      EXPECT_TRUE(settings.Bypasses(host)) << host;
    }
    EXPECT_FALSE(settings.Bypasses("srv.example.org"));
  }
}

}  // namespace
}  // namespace morvane
