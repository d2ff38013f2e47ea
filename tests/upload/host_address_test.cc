#include "upload/host_address.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace morvane {
namespace {

std::string Dotted(platform::Ipv4Address address) {
  unsigned char bytes[4];
  std::memcpy(bytes, &address.network_order, sizeof(bytes));
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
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
  };
  for (const auto& c : cases) {
    Result<platform::Ipv4Address> address = ResolveHost(c.host);
    ASSERT_TRUE(address.ok()) << c.host << ": " << address.error().code();
    EXPECT_EQ(Dotted(address.value()), c.address) << c.host;
  }
}

TEST(ResolveHostTest, ANameThatDoesNotExistIsHostNotFound) {
  // ".invalid" never resolves (RFC 2606); the almost-dotted forms go to the
  // lookup as names and fail there too.
  for (const char* host :
       {"no-such-host.invalid", "256.1.1.1.invalid", "localhost.invalid"}) {
    Result<platform::Ipv4Address> address = ResolveHost(host);
    ASSERT_FALSE(address.ok()) << host;
    EXPECT_EQ(address.error().code(), platform::kWsaHostNotFound) << host;
  }
}

}  // namespace
}  // namespace morvane
