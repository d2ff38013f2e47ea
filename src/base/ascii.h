// Byte-wise text helpers for the 8-bit texts the service handles: only the
// ASCII letters fold, so bytes from 0x80 on (code-page text) are never
// changed or matched across cases. No locale is consulted.
#ifndef MORVANE_BASE_ASCII_H_
#define MORVANE_BASE_ASCII_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::ascii {

constexpr char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string LowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

constexpr bool StartsWithIgnoreCase(std::string_view text,
                                    std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

constexpr bool EndsWithIgnoreCase(std::string_view text,
                                  std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// Blanks are the space and the tab, as HTTP and the registry file read them.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view TrimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

constexpr std::string_view TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

constexpr std::string_view Trim(std::string_view s) {
  return TrimRight(TrimLeft(s));
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 0..15 for a hexadecimal digit of either case, -1 for anything else.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Four dot-separated decimal numbers from 0 to 255, nothing else; the
// address in host byte order.
constexpr bool ParseDottedQuad(std::string_view text,
                               std::uint32_t* host_order) {
  std::uint32_t value = 0;
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    std::size_t digits = 0;
    unsigned number = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
      number = number * 10 + static_cast<unsigned>(text[pos] - '0');
      if (number > 255) return false;
      ++pos;
      ++digits;
    }
    if (digits == 0) return false;
    value = (value << 8) | number;
  }
  if (pos != text.size()) return false;
  *host_order = value;
  return true;
}

// The same address as its four bytes in the order they are written, which
// is network byte order: the form of socket addresses and of the IP
// addresses a certificate names.
constexpr bool ParseDottedQuadBytes(std::string_view text,
                                    std::array<std::uint8_t, 4>* bytes) {
  std::uint32_t host_order = 0;
  if (!ParseDottedQuad(text, &host_order)) return false;
  for (int i = 0; i < 4; ++i) {
    (*bytes)[i] = static_cast<std::uint8_t>(host_order >> (24 - 8 * i));
  }
  return true;
}

}  // namespace morvane::ascii

#endif  // MORVANE_BASE_ASCII_H_
