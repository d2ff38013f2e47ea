#include "upload/host_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ip_address.h"
#include "platform/socket.h"

namespace morvane {
namespace {

std::string Joined(const std::vector<IpAddress>& addresses) {
  std::string text;
  for (const IpAddress& address : addresses) {
    if (!text.empty()) text += " ";
    text += address.ToString();
  }
  return text;
}

TEST(IpLiteralTest, LiteralsReadAndWriteBackInTheShortForm) {
  static const struct {
    const char* text;
    const char* written;  // nullptr: no literal
  } cases[] = {
      {"10.20.30.40", "10.20.30.40"},
      {"010.001.0.9", "10.1.0.9"},
      {"::1", "::1"},
      {"::", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:ff00:0042:8329", "2001:db8::ff00:42:8329"},
      {"fe80::", "fe80::"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:0:2:0:0:3:0:0", "1:0:2::3:0:0"},  // the longest run, not the first
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},  // of equal runs, the first
      {"1::2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},  // one zero group stays
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"", nullptr},
      {":", nullptr},
      {":::", nullptr},
      {"1::2::3", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7::8", nullptr},
      {"12345::", nullptr},
      {"g::1", nullptr},
      {"::1%eth0", nullptr},
      {"[::1]", nullptr},
      {"1.2.3.4::", nullptr},
      {"::1.2.3", nullptr},
      {"256.1.1.1", nullptr},
      {"localhost", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<IpAddress> literal = ParseIpLiteral(c.text);
    if (c.written == nullptr) {
      EXPECT_FALSE(literal.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(literal.has_value()) << c.text;
    EXPECT_EQ(literal->ToString(), c.written) << c.text;
    EXPECT_EQ(ParseIpLiteral(literal->ToString()), literal) << c.text;
  }
  EXPECT_EQ(ParseIpLiteral("::1")->ToUrlHost(), "[::1]");
  EXPECT_EQ(ParseIpLiteral("10.0.0.1")->ToUrlHost(), "10.0.0.1");
}

TEST(ResolveHostTest, LiteralNamesNeedNoLookup) {
  static const struct {
    const char* host;
    const char* address;
  } cases[] = {
      {"", "127.0.0.1"},
      {"localhost", "127.0.0.1"},
      {"LOCALHOST", "127.0.0.1"},
      {"LocalHost", "127.0.0.1"},
      {"10.20.30.40", "10.20.30.40"},
      {"255.255.255.255", "255.255.255.255"},
      {"0.0.0.0", "0.0.0.0"},
      {"010.001.0.9", "10.1.0.9"},
      {"::1", "::1"},
      {"2001:DB8::0001", "2001:db8::1"},
  };
  for (const auto& c : cases) {
    Result<std::vector<IpAddress>> addresses = ResolveHost(c.host);
    ASSERT_TRUE(addresses.ok()) << c.host << ": " << addresses.error().code();
    EXPECT_EQ(Joined(addresses.value()), c.address) << c.host;
  }
}

TEST(ResolveHostTest, ANameThatDoesNotExistIsHostNotFound) {
  // ".invalid" never resolves (RFC 2606); the almost-dotted forms go to the
  // lookup as names and fail there too.
  for (const char* host :
       {"no-such-host.invalid", "256.1.1.1.invalid", "localhost.invalid"}) {
    Result<std::vector<IpAddress>> addresses = ResolveHost(host);
    ASSERT_FALSE(addresses.ok()) << host;
    EXPECT_EQ(addresses.error().code(), platform::kWsaHostNotFound) << host;
  }
}

// The system's lookup gives a name's IPv4 addresses before its IPv6 ones,
// whatever order the system's own preference would put them in. Which
// names have which addresses depends on this computer's hosts file, so
// the names that the usual ones give are taken as they come.
TEST(ResolveHostTest, ALookupGivesIpv4AddressesFirstThenIpv6) {
  int names_seen = 0;
  for (const char* name : {"ip6-localhost", "ip6-loopback", "localhost."}) {
    Result<std::vector<IpAddress>> addresses = platform::LookUpHost(name);
    if (!addresses.ok()) continue;
    ++names_seen;
    bool ipv6_seen = false;
    for (const IpAddress& address : addresses.value()) {
      EXPECT_FALSE(ipv6_seen && !address.is_ipv6())
          << name << ": " << Joined(addresses.value());
      ipv6_seen = ipv6_seen || address.is_ipv6();
    }
  }
  if (names_seen == 0) GTEST_SKIP() << "no loopback name resolves here";
}

}  // namespace
}  // namespace morvane
