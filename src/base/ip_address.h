// An IP address of either family, and its literals as URLs and settings
// write them: dotted IPv4 and IPv6 text (RFC 4291 forms, without a zone),
// read into network-order bytes and written back in the short form of
// RFC 5952. Pure text work, no lookup; any thread.
#ifndef MORVANE_BASE_IP_ADDRESS_H_
#define MORVANE_BASE_IP_ADDRESS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

struct IpAddress {
  enum class Family { kIpv4, kIpv6 };

  Family family = Family::kIpv4;
  // Network byte order, which is the order the text writes them in; an
  // IPv4 address fills the first four.
  std::array<std::uint8_t, 16> bytes = {};

  static IpAddress Ipv4(const std::array<std::uint8_t, 4>& four);
  static IpAddress Ipv6(const std::array<std::uint8_t, 16>& sixteen);

  bool is_ipv6() const { return family == Family::kIpv6; }
  // 4 or 16.
  std::size_t size() const { return is_ipv6() ? 16 : 4; }

  // "10.0.0.1" or "fe80::1", the short form.
  std::string ToString() const;
  // As a URL or a host:port pair writes it: an IPv6 address in brackets.
  std::string ToUrlHost() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Eight groups of one to four hexadecimal digits separated by ":", one "::"
// standing for one or more groups of zeros, the last two groups optionally
// written as a dotted IPv4 address. No brackets, no zone ("%eth0").
bool ParseIpv6(std::string_view text, std::array<std::uint8_t, 16>* bytes);

// A dotted IPv4 address (four decimal numbers from 0 to 255) or an IPv6
// address as ParseIpv6 takes it; nothing for any other text, names
// included.
std::optional<IpAddress> ParseIpLiteral(std::string_view text);

}  // namespace morvane

#endif  // MORVANE_BASE_IP_ADDRESS_H_
