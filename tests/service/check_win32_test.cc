// "ProxyServer" = "system" on Windows: the machine's WinHTTP proxy, set in
// this (Wine) machine for the test as `netsh winhttp set proxy` would, is
// what the configuration read and the check take, bypass list included;
// the setting found before is put back.
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <string>

#include "config/configuration.h"
#include "platform/system_proxy.h"
#include "service/check.h"
#include "support/scratch_key.h"
#include "support/squid_proxy.h"
#include "support/temp_dir.h"
#include "support/tls_servers.h"

namespace morvane {
namespace {

class WinHttpProxy {
 public:
  // Sets the machine's WinHTTP proxy to `proxy` with `bypass`, or to none
  // for an empty `proxy`.
  WinHttpProxy(const std::wstring& proxy, const std::wstring& bypass) {
    saved_ok_ = WinHttpGetDefaultProxyConfiguration(&saved_) == TRUE;
    Set(proxy, bypass);
  }
  ~WinHttpProxy() {
    if (saved_ok_) {
      WinHttpSetDefaultProxyConfiguration(&saved_);
      if (saved_.lpszProxy != nullptr) GlobalFree(saved_.lpszProxy);
      if (saved_.lpszProxyBypass != nullptr) GlobalFree(saved_.lpszProxyBypass);
    }
  }
  WinHttpProxy(const WinHttpProxy&) = delete;
  WinHttpProxy& operator=(const WinHttpProxy&) = delete;

  void Set(std::wstring proxy, std::wstring bypass) {
    WINHTTP_PROXY_INFO info = {};
    info.dwAccessType = proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                      : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = proxy.empty() ? nullptr : proxy.data();
    info.lpszProxyBypass = bypass.empty() ? nullptr : bypass.data();
    ASSERT_TRUE(WinHttpSetDefaultProxyConfiguration(&info))
        << "WinHttpSetDefaultProxyConfiguration: " << GetLastError();
  }

 private:
  WINHTTP_PROXY_INFO saved_ = {};
  bool saved_ok_ = false;
};

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

TEST(CheckWin32Test, SystemTakesTheMachinesWinHttpProxy) {
  const std::uint16_t squid = testing::SquidPort("open");
  // Its certificate names 127.0.0.1, a host with a dot, which <local>
  // would not send direct.
  const std::uint16_t tls_port = testing::TlsServerPort("http");
  ASSERT_NE(squid, 0) << "no squid (ctest starts it in fixture tls)";
  ASSERT_NE(tls_port, 0);
  const std::string proxy = "127.0.0.1:" + std::to_string(squid);
  WinHttpProxy machine(Wide(proxy), L"<local>;*.corp.example");
  Result<platform::SystemProxy> read = platform::ReadSystemProxy();
  ASSERT_TRUE(read.ok()) << read.error().code();
  EXPECT_TRUE(read->set);
  EXPECT_EQ(read->proxy, proxy);
  EXPECT_EQ(read->bypass, "<local>;*.corp.example");

  testing::TempDir dir;
  CreateDirectoryA((dir.path() + "spool").c_str(), nullptr);
  CreateDirectoryA((dir.path() + "logs").c_str(), nullptr);
  testing::ScratchKey key;
  key.SetText("path", dir.path() + "spool\\");
  key.SetText("script",
              "https://127.0.0.1:" + std::to_string(tls_port) + "/in");
  key.SetText("timer", "5");
  key.SetText("LogPath", dir.path() + "logs\\");
  key.SetText("CAFile", testing::TlsServersFolder() + "ca.pem");
  key.SetText("ProxyServer", "system");
  key.SetText("NoProxy", "intranet.lan");
  Configuration config;
  ASSERT_EQ(ReadConfiguration(key.Open(), config).message(), "");
  EXPECT_TRUE(config.proxy.from_system);
  ASSERT_TRUE(config.proxy.https.has_value());
  EXPECT_EQ(config.proxy.https->Name(), proxy);
  EXPECT_TRUE(config.proxy.Bypasses("intranet.lan"));
  EXPECT_TRUE(config.proxy.Bypasses("receiver"));  // <local>
  EXPECT_TRUE(config.proxy.Bypasses("a.corp.example"));

  // The check goes the way the machine's setting says: through squid's
  // tunnel, verified end to end.
  const CheckReport report = RunChecks(key.path());
  const std::string text = report.Text();
  EXPECT_TRUE(report.passed()) << text;
  EXPECT_NE(text.find("ok    Proxy: the system's (WinHTTP) proxy: " + proxy +
                      ", NoProxy intranet.lan, <local>, *.corp.example; this "
                      "URL goes through it\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ok    Tunnel to 127.0.0.1:" + std::to_string(tls_port) +
                      ": opened by the proxy: HTTP/1.1 200 "),
            std::string::npos)
      << text;

  // No proxy on the machine: direct.
  machine.Set(L"", L"");
  ASSERT_EQ(ReadConfiguration(key.Open(), config).message(), "");
  EXPECT_FALSE(config.proxy.https.has_value());
  EXPECT_TRUE(config.proxy.from_system);
}

}  // namespace
}  // namespace morvane
