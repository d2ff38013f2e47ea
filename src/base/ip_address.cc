/*
 * Reads IPv4 and IPv6 literal text into network-order bytes and writes an address back in short
 * form. ParseIpv6 splits the text at its one "::", reads each side through ParseGroups, and puts
 * the head groups first and the tail groups last of eight, leaving zeros between. ParseIpLiteral
 * tries the dotted form before IPv6. ToString compresses the longest zero run and keeps a dotted
 * tail for IPv4-mapped addresses.
 */
#include "base/ip_address.h"

#include <cstdio>
#include <vector>

#include "base/ascii.h"

namespace morvane {
namespace {

// The 16-bit groups of an IPv6 text between its colons; a dotted IPv4 tail
// gives two. False for anything else.
bool ParseGroups(std::string_view text, std::vector<std::uint16_t>* groups) {
  // An empty side of "::" gives no groups, so "::" alone or "::1" parses.
  if (text.empty()) return true;
  std::size_t at = 0;
  for (;;) {
    const std::size_t colon = text.find(':', at);
    const std::string_view piece = text.substr(
        at, colon == std::string_view::npos ? std::string_view::npos
                                            : colon - at);
    if (colon == std::string_view::npos &&
        piece.find('.') != std::string_view::npos) {
      std::array<std::uint8_t, 4> four{};
      if (!ascii::ParseDottedQuadBytes(piece, &four)) return false;
      groups->push_back(static_cast<std::uint16_t>(four[0] << 8 | four[1]));
      groups->push_back(static_cast<std::uint16_t>(four[2] << 8 | four[3]));
      return true;
    }
    // An empty piece comes from a stray single colon, as in "1:" or ":1", and fails.
    if (piece.empty() || piece.size() > 4) return false;
    unsigned value = 0;
    for (char c : piece) {
      const int digit = ascii::HexDigitValue(c);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    groups->push_back(static_cast<std::uint16_t>(value));
    if (colon == std::string_view::npos) return true;
    at = colon + 1;
  }
}

}  // namespace

IpAddress IpAddress::Ipv4(const std::array<std::uint8_t, 4>& four) {
  IpAddress address;
  for (std::size_t i = 0; i < four.size(); ++i) address.bytes[i] = four[i];
  return address;
}

IpAddress IpAddress::Ipv6(const std::array<std::uint8_t, 16>& sixteen) {
  IpAddress address;
  address.family = Family::kIpv6;
  address.bytes = sixteen;
  return address;
}

bool ParseIpv6(std::string_view text, std::array<std::uint8_t, 16>* bytes) {
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    // Without "::", exactly eight groups are needed, a dotted tail counting as two.
    if (!ParseGroups(text, &head) || head.size() != 8) return false;
  } else {
    // Only one "::", and it stands for at least one group.
    if (text.find("::", gap + 1) != std::string_view::npos) return false;
    const std::string_view before = text.substr(0, gap);
    const std::string_view after = text.substr(gap + 2);
    // A dotted form before the gap could not be the last groups.
    if (before.find('.') != std::string_view::npos) return false;
    if (!ParseGroups(before, &head) || !ParseGroups(after, &tail) ||
        head.size() + tail.size() > 7) {
      return false;
    }
  }
  std::array<std::uint16_t, 8> groups = {};
  for (std::size_t i = 0; i < head.size(); ++i) groups[i] = head[i];
  // Tail groups fill the last slots: for "fe80::1", head is {0xfe80} and tail is {1}, so groups[7]
  // is 1 and groups 1 through 6 stay zero.
  for (std::size_t i = 0; i < tail.size(); ++i) {
    groups[8 - tail.size() + i] = tail[i];
  }
  for (std::size_t i = 0; i < 8; ++i) {
    (*bytes)[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    (*bytes)[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return true;
}

std::optional<IpAddress> ParseIpLiteral(std::string_view text) {
  std::array<std::uint8_t, 4> four{};
  if (ascii::ParseDottedQuadBytes(text, &four)) return IpAddress::Ipv4(four);
  std::array<std::uint8_t, 16> sixteen{};
  if (ParseIpv6(text, &sixteen)) return IpAddress::Ipv6(sixteen);
  return std::nullopt;
}

std::string IpAddress::ToString() const {
  // Holds one piece at a time, a dotted quad or a single hex group.
  char text[48];
  if (!is_ipv6()) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1],
                  bytes[2], bytes[3]);
    return text;
  }
  std::array<unsigned, 8> groups = {};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  // An IPv4-mapped address keeps its dotted tail (RFC 5952, 5).
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 &&
                      groups[3] == 0 && groups[4] == 0 && groups[5] == 0xFFFF;
  const std::size_t hex_groups = mapped ? 6 : 8;
  // The longest run of two or more zero groups, the first of equals, is
  // written as "::".
  std::size_t best_start = hex_groups;
  // Starting at one means a lone zero group is never compressed; best_start equal to hex_groups
  // marks that no run was found.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < hex_groups;) {
    std::size_t j = i;
    while (j < hex_groups && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    // Steps past a whole zero run, or past one nonzero group.
    i = j == i ? i + 1 : j;
  }
  std::string out;
  for (std::size_t i = 0; i < hex_groups; ++i) {
    if (i == best_start) {
      out += "::";
      // Jumps over the compressed run; the loop's increment lands on the group after it.
      i += best_length - 1;
      continue;
    }
    // No colon after "::", which already ends with one.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(text, sizeof text, "%x", groups[i]);
    out += text;
  }
  if (mapped) {
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[12], bytes[13],
                  bytes[14], bytes[15]);
    out += text;
  }
  return out;
}

std::string IpAddress::ToUrlHost() const {
  // Brackets keep the address's colons apart from a port's colon in host:port text.
  return is_ipv6() ? "[" + ToString() + "]" : ToString();
}

}  // namespace morvane
