#include "upload/cookie_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace morvane {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// 2025-01-02 13:04:05 UTC.
const system_clock::time_point kStart{seconds(1735823045)};

class CookieStoreTest : public ::testing::Test {
 protected:
  system_clock::time_point now_ = kStart;
  CookieStore store_{[this] { return now_; }};
};

TEST_F(CookieStoreTest, DomainDecidesWhetherACookieIsKept) {
  static const struct {
    const char* host;
    const char* set_cookie;
    bool kept;
  } cases[] = {
      {"www.example.com", "a=1; path=/", true},
      {"www.example.com", "a=1; path=/; domain=www.example.com", true},
      {"www.example.com", "a=1; path=/; domain=.example.com", true},
      {"www.example.com", "a=1; path=/; domain=example.com", false},
      {"www.example.com", "a=1; path=/; domain=.com", false},
      {"www.example.com", "a=1; path=/; domain=.EXAMPLE.com", false},
      {"www.example.com", "a=1; path=/; domain=other.org", false},
      {"a.b.example.com", "a=1; path=/; domain=.b.example.com", true},
      {"a.b.example.com", "a=1; path=/; domain=.example.com", false},
      {"10.1.2.3", "a=1; path=/; domain=10.1.2.3", true},
      {"10.1.2.3", "a=1; path=/; domain=.1.2.3", false},
      {"srv", "a=1; path=/", true},
      {"srv", "a=1; path=/; domain=.srv", false},
      // An IPv6 host, like a dotted one, keeps cookies of its own only.
      {"fe80::1", "a=1; path=/", true},
      {"fe80::1", "a=1; path=/; domain=fe80::1", true},
      {"fe80::1", "a=1; path=/; domain=.1", false},
      {"fe80::1", "a=1; path=/; domain=:1", false},
  };
  for (const auto& c : cases) {
    CookieStore store([] { return kStart; });
    store.Take(c.set_cookie, c.host);
    EXPECT_EQ(store.Size(), c.kept ? 1u : 0u) << c.host << " " << c.set_cookie;
  }
}

TEST_F(CookieStoreTest, CookieHeaderSelectsAndOrders) {
  store_.Take("root=r; path=/", "www.example.com");
  store_.Take("deep=d; Path=/in/sub/", "www.example.com");
  store_.Take("in=i; PATH=/in/", "www.example.com");
  store_.Take("nopath=n", "www.example.com");
  store_.Take("emptypath=e; path=", "www.example.com");
  store_.Take("empty=; path=/", "www.example.com");
  store_.Take("sec=s; path=/; Secure", "www.example.com");
  store_.Take("other=o; path=/other/", "www.example.com");
  store_.Take("wide=w; path=/; domain=.example.com", "www.example.com");

  static const struct {
    const char* host;
    const char* target;
    bool over_tls;
    const char* header;
  } cases[] = {
      {"www.example.com", "/in/sub/recv.php?x=/other/", false,
       "deep=d; in=i; root=r; wide=w"},
      {"www.example.com", "/in/recv.php", false, "in=i; root=r; wide=w"},
      {"www.example.com", "/in", false, "root=r; wide=w"},
      {"WWW.Example.COM", "/other/a", false, "other=o; root=r; wide=w"},
      {"mail.example.com", "/", false, "wide=w"},
      {"elsewhere.org", "/", false, ""},
      {"www.example.com", "recv.php", false, ""},
      // A secure cookie goes over TLS only.
      {"www.example.com", "/in", true, "root=r; sec=s; wide=w"},
      {"mail.example.com", "/", true, "wide=w"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_.HeaderFor(c.host, c.target, c.over_tls), c.header)
        << c.host << c.target << (c.over_tls ? " over TLS" : "");
  }
}

// An IPv6 host gets its own cookies and no one else's, though its text
// may occur within another's.
TEST_F(CookieStoreTest, AnIpv6HostIsMatchedExactly) {
  store_.Take("one=1; path=/", "::1");
  store_.Take("ten=10; path=/", "fe80::10");
  store_.Take("name=n; path=/", "srv");
  EXPECT_EQ(store_.HeaderFor("::1", "/"), "one=1");
  EXPECT_EQ(store_.HeaderFor("fe80::1", "/"), "");
  EXPECT_EQ(store_.HeaderFor("FE80::10", "/"), "ten=10");
  EXPECT_EQ(store_.HeaderFor("fe80::101", "/"), "");
}

TEST_F(CookieStoreTest, SameNameAndDomainReplaces) {
  store_.Take("a=1; path=/", "srv");
  store_.Take("a=2; path=/", "srv");
  store_.Take("b=3; path=/", "srv");
  EXPECT_EQ(store_.Size(), 2u);
  EXPECT_EQ(store_.HeaderFor("srv", "/"), "a=2; b=3");
  // An empty value replaces too, and is then not sent.
  store_.Take("a=; path=/", "srv");
  EXPECT_EQ(store_.HeaderFor("srv", "/"), "b=3");
}

TEST_F(CookieStoreTest, ExpiredCookiesAreDropped) {
  store_.Take("gone=1; path=/; expires=Wed, 01 Jan 2025 00:00:00 GMT", "srv");
  store_.Take("later=2; path=/; Expires=Thu, 02-Jan-25 13:04:15 GMT", "srv");
  store_.Take("age=3; path=/; max-age=5", "srv");
  store_.Take("zero=4; path=/; max-age=0", "srv");
  store_.Take("asc=5; path=/; expires=Thu Jan  2 13:04:25 2025", "srv");
  // The date wins over max-age.
  store_.Take(
      "both=6; path=/; max-age=100; expires=Thu, 02 Jan 2025 13:04:06 GMT",
      "srv");
  store_.Take("ever=7; path=/", "srv");
  EXPECT_EQ(store_.HeaderFor("srv", "/"),
            "later=2; age=3; asc=5; both=6; ever=7");
  now_ = kStart + seconds(5);
  EXPECT_EQ(store_.HeaderFor("srv", "/"), "later=2; asc=5; ever=7");
  now_ = kStart + seconds(15);
  EXPECT_EQ(store_.HeaderFor("srv", "/"), "asc=5; ever=7");
  now_ = kStart + seconds(3600 * 24 * 365);
  EXPECT_EQ(store_.HeaderFor("srv", "/"), "ever=7");
  EXPECT_EQ(store_.Size(), 1u);
}

TEST_F(CookieStoreTest, ExpiryBeyondTheClocksRangeIsHeldAtItsEnds) {
  // The clock counts nanoseconds from 1970 and so ends in 1677 and 2262.
  static const struct {
    const char* attributes;
    bool sent;  // now, and still two hundred years later
  } cases[] = {
      {"expires=Fri, 31 Dec 9999 23:59:59 GMT", true},
      {"expires=Sat, 12 Apr 2262 00:00:00 GMT", true},
      {"expires=Thu, 01 Jan 1601 00:00:00 GMT", false},
      {"expires=Tue, 21 Sep 1677 00:00:00 GMT", false},
      {"expires=Sun, 01 Jan 0000 00:00:00 GMT", false},
      {"max-age=99999999999", true},
      {"max-age=999999999999", true},
      {"max-age=99999999999999999999999999", true},
      {"max-age=-99999999999", false},
      {"max-age=-99999999999999999999999999", false},
      // The date wins over max-age, also at the ends of the range.
      {"max-age=99999999999; expires=Thu, 01 Jan 1601 00:00:00 GMT", false},
      {"max-age=-99999999999; expires=Fri, 31 Dec 9999 23:59:59 GMT", true},
  };
  for (const auto& c : cases) {
    system_clock::time_point now = kStart;
    CookieStore store([&now] { return now; });
    store.Take(std::string("a=1; path=/; ") + c.attributes, "srv");
    EXPECT_EQ(store.HeaderFor("srv", "/"), c.sent ? "a=1" : "") << c.attributes;
    now = kStart + std::chrono::hours(24 * 365 * 200);
    EXPECT_EQ(store.HeaderFor("srv", "/"), c.sent ? "a=1" : "")
        << c.attributes << ", 200 years later";
  }
}

// A receiver that sends new cookies with every answer makes the store
// grow only so far: long cookies are ignored, and each domain and the
// whole store keep their newest.
TEST_F(CookieStoreTest, TheStoreStaysBoundedWhateverAReceiverSends) {
  const std::string value(CookieStore::kLongestCookie - 13, 'v');
  store_.Take("long=" + value + "; path=/", "srv");    // 4096 bytes: kept
  store_.Take("longer=" + value + "; path=/", "srv");  // 4098: ignored
  EXPECT_EQ(store_.Size(), 1u);
  EXPECT_EQ(store_.HeaderFor("srv", "/").size(), 5 + value.size());

  // 60 cookies of one domain: the 50 newest stay.
  for (int i = 0; i < 60; ++i) {
    store_.Take("c" + std::to_string(i) + "=1; path=/", "srv");
  }
  EXPECT_EQ(store_.Size(), CookieStore::kMostPerDomain);
  const std::string header = store_.HeaderFor("srv", "/");
  EXPECT_EQ(header.find("long="), std::string::npos);
  EXPECT_EQ(header.find("c9="), std::string::npos);
  EXPECT_NE(header.find("c10="), std::string::npos);
  EXPECT_NE(header.find("c59="), std::string::npos);

  // Many domains: the store as a whole keeps the newest 3000.
  for (int host = 0; host < 100; ++host) {
    for (int i = 0; i < 40; ++i) {
      store_.Take("k" + std::to_string(i) + "=1; path=/",
                  "h" + std::to_string(host));
    }
  }
  EXPECT_EQ(store_.Size(), CookieStore::kMostInAll);
  EXPECT_EQ(store_.HeaderFor("srv", "/"), "");
  EXPECT_EQ(store_.HeaderFor("h0", "/"), "");
  EXPECT_NE(store_.HeaderFor("h99", "/"), "");
}

TEST(HttpDateTest, ReadsTheUsualForms) {
  static const struct {
    const char* text;
    long long epoch;  // -1: no date
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Thu, 01-Jan-2037 00:00:00 GMT", 2114380800},
      {"tomorrow", -1},
      {"Sun, 31 Feb 1994 08:49:37 GMT", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    auto parsed = ParseHttpDate(c.text);
    if (c.epoch < 0) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(std::chrono::duration_cast<seconds>(parsed->time_since_epoch())
                    .count(),
                c.epoch)
          << c.text;
    }
  }
}

}  // namespace
}  // namespace morvane
