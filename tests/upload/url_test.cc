#include "upload/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/ascii.h"

namespace morvane {
namespace {

TEST(UploadUrlTest, TakesTheUrlApart) {
  static const struct {
    const char* script;
    const char* host;
    int port;
    const char* target;
    const char* host_header;
  } cases[] = {
      {"http://srv/in/recv.php?id=7", "srv", 80, "/in/recv.php?id=7", "srv"},
      {"http://srv:8080/in/recv.php", "srv", 8080, "/in/recv.php", "srv:8080"},
      {"HTTP://srv:80", "srv", 80, "/", "srv"},
      {"http://user:secret@srv/a.php#top", "srv", 80, "/a.php", "srv"},
      {"http://user@srv/a.php", "srv", 80, "/a.php", "srv"},
      {"http://a@b@srv/", "b@srv", 80, "/", "b@srv"},
      {"http://srv/", "srv", 80, "/", "srv"},
      {"http://srv:/x", "srv", 80, "/x", "srv"},
      {"http://srv:080/x", "srv", 80, "/x", "srv:080"},
      {"http://10.0.0.1:81/x", "10.0.0.1", 81, "/x", "10.0.0.1:81"},
      {"http:\\\\srv\\in\\recv.php", "srv", 80, "/in/recv.php", "srv"},
      // A fragment goes, a query stays; only a "#" after the last "/".
      {"http://srv/a.php#top?x=1", "srv", 80, "/a.php?x=1", "srv"},
      {"http://srv/d#1/a.php", "srv", 80, "/d#1/a.php", "srv"},
      {"http://srv/a.php?q=#x", "srv", 80, "/a.php?q=#x", "srv"},
      // No byte is encoded or decoded, but a blank, which would end the
      // request line's target.
      {"http://srv/a b/%41\xE9.php", "srv", 80, "/a%20b/%41\xE9.php", "srv"},
      // A "?" doesn't end the authority.
      {"http://srv?x=1", "srv?x=1", 80, "/", "srv?x=1"},
      // Another scheme with a port goes out as http.
      {"ftp://srv:21/f", "srv", 21, "/f", "srv:21"},
      // No host: the local computer, the text as the target.
      {"", "", 80, "", ""},
      {"recv.php?x=1", "", 80, "recv.php?x=1", ""},
      {"\\in\\recv.php", "", 80, "/in/recv.php", ""},
      {"http:///x.php", "", 80, "/x.php", ""},
      // https: the same parts, port 443 unless one is given.
      {"https://srv/in/recv.php?id=7", "srv", 443, "/in/recv.php?id=7", "srv"},
      {"HTTPS://srv:443/x", "srv", 443, "/x", "srv"},
      {"https://srv:8443/x", "srv", 8443, "/x", "srv:8443"},
      {"https://10.0.0.1:80/x", "10.0.0.1", 80, "/x", "10.0.0.1:80"},
      // An IPv6 literal in brackets: the host without them, the Host
      // header as written.
      {"http://[::1]:8080/in", "::1", 8080, "/in", "[::1]:8080"},
      {"http://[::1]/in", "::1", 80, "/in", "[::1]"},
      {"http://[::1]:80/in", "::1", 80, "/in", "[::1]"},
      {"http://u:p@[2001:DB8::0001]:81", "2001:DB8::0001", 81, "/",
       "[2001:DB8::0001]:81"},
      {"https://[fe80::1]/x", "fe80::1", 443, "/x", "[fe80::1]"},
      {"https://[::ffff:10.0.0.1]:8443/x", "::ffff:10.0.0.1", 8443, "/x",
       "[::ffff:10.0.0.1]:8443"},
  };
  for (const auto& c : cases) {
    UploadUrl url;
    ASSERT_TRUE(ParseUploadUrl(c.script, &url).ok()) << c.script;
    EXPECT_EQ(url.tls, ascii::EqualsIgnoreCase(
                           std::string_view(c.script).substr(0, 8), "https://"))
        << c.script;
    EXPECT_EQ(url.host, c.host) << c.script;
    EXPECT_EQ(url.port, c.port) << c.script;
    EXPECT_EQ(url.target, c.target) << c.script;
    EXPECT_EQ(url.host_header, c.host_header) << c.script;
  }
}

TEST(UploadUrlTest, RefusesWhatCannotBePosted) {
  static const struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"https://srv:x/", "'x' is not a valid integer value"},
      {"https://srv:65536/x",
       "Socket Error # 10049\r\nCannot assign requested address."},
      {"ftp://srv/f", ""},
      {"ftp://srv:/f", ""},
      {"http://srv:8o/x", "'8o' is not a valid integer value"},
      {"http://srv:-1/x", "'-1' is not a valid integer value"},
      {"http://srv:80:90/x", "'80:90' is not a valid integer value"},
      {"ftp://srv: 21/x", "' 21' is not a valid integer value"},
      {"http://srv:65536/x",
       "Socket Error # 10049\r\nCannot assign requested address."},
      // An IPv6 literal without brackets can't be told from its port.
      {"http://::1:8080/in", "':1:8080' is not a valid integer value"},
      {"http://[::1/in", "'[::1' is not a valid IPv6 address"},
      {"http://[srv]:80/in", "'[srv]:80' is not a valid IPv6 address"},
      {"http://[]/in", "'[]' is not a valid IPv6 address"},
      {"http://[::1]x/in", "'[::1]x' is not a valid IPv6 address"},
      {"http://[fe80::1%eth0]/in",
       "'[fe80::1%eth0]' is not a valid IPv6 address"},
      {"http://[::1]:8o/in", "'8o' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    UploadUrl url;
    const PostResult parsed = ParseUploadUrl(c.script, &url);
    EXPECT_FALSE(parsed.ok()) << "no failure for " << c.script;
    EXPECT_EQ(parsed.message, c.message) << c.script;
  }
}

TEST(UploadUrlTest, NamesTheReceiverForAProxyAsTheUrlWritesIt) {
  static const struct {
    const char* script;
    const char* authority;  // what CONNECT asks for
    const char* absolute;   // the request target through a proxy
  } cases[] = {
      {"http://srv/in/recv.php?id=7", "srv:80", "http://srv/in/recv.php?id=7"},
      {"http://Srv:8080/a#f", "Srv:8080", "http://Srv:8080/a"},
      {"http://user:pw@srv:080/a", "srv:80", "http://srv:080/a"},
      {"https://srv/x", "srv:443", "http://srv/x"},
      {"http://[::1]:8080/in", "[::1]:8080", "http://[::1]:8080/in"},
      {"https://[2001:db8::1]/x", "[2001:db8::1]:443",
       "http://[2001:db8::1]/x"},
      {"ftp://srv:21/f", "srv:21", "http://srv:21/f"},
  };
  for (const auto& c : cases) {
    UploadUrl url;
    ASSERT_TRUE(ParseUploadUrl(c.script, &url).ok()) << c.script;
    EXPECT_EQ(url.Authority(), c.authority) << c.script;
    EXPECT_EQ(url.AbsoluteTarget(), c.absolute) << c.script;
  }
}

TEST(UploadUrlTest, BlanksInTheTargetGoOutEscaped) {
  static const struct {
    const char* script;
    const char* target;
  } cases[] = {
      {"http://srv/in box/recv.php?name=a b", "/in%20box/recv.php?name=a%20b"},
      {"in box.php", "in%20box.php"},
  };
  for (const auto& c : cases) {
    UploadUrl url;
    ASSERT_TRUE(ParseUploadUrl(c.script, &url).ok()) << c.script;
    EXPECT_EQ(url.target, c.target) << c.script;
  }
}

TEST(UploadUrlTest, ControlCharactersNeverReachTheRequestLine) {
  static const struct {
    const char* script;
    const char* message;  // empty: accepted
  } cases[] = {
      {"http://srv/in box", ""},
      {"http://srv/in\r\nX-Evil: 1",
       "The value of 'script' holds a control character (shown as %XX): "
       "http://srv/in%0D%0AX-Evil: 1"},
      {"http://user:secret@srv/in\t",
       "The value of 'script' holds a control character (shown as %XX): "
       "http://srv/in%09"},
      {"http://srv/\x7f", "The value of 'script' holds a control character "
                          "(shown as %XX): http://srv/%7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckScript(c.script).message(), c.message) << c.script;
  }
}

TEST(UploadUrlTest, TheUrlIsShownWithoutItsCredentials) {
  static const struct {
    const char* script;
    const char* shown;
  } cases[] = {
      {"http://user:secret@srv/in", "http://srv/in"},
      {"https://srv/in?x=a@b", "https://srv/in?x=a@b"},
      {"http://srv/in", "http://srv/in"},
      {"recv.php", "recv.php"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UrlForDisplay(c.script), c.shown) << c.script;
  }
}

}  // namespace
}  // namespace morvane
