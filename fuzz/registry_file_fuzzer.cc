// The registry file that stands in for the registry on Linux, read for the
// service's key, and the conversion of its text values to an integer (as
// "timer" is converted), checked against the conversion rules written out
// plainly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/exception.h"
#include "config/str_to_int.h"
#include "platform/posix/registry_file.h"

namespace {

constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading spaces, one sign, then "$", "x", "X", "0x" or "0X" and hex digits
// (at most 32 significant bits, read as signed), or decimal digits within
// the 32-bit signed range; nothing may follow.
std::optional<std::int32_t> PlainStrToInt(std::string_view text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::nullopt;
  text.remove_prefix(i);
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  bool hex = false;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    hex = true;
    text.remove_prefix(2);
  } else if (text.starts_with("$") || text.starts_with("x") ||
             text.starts_with("X")) {
    hex = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  if (hex) {
    for (char c : text) {
      if (HexDigit(c) < 0) return std::nullopt;
    }
    std::size_t first = text.find_first_not_of('0');
    std::string_view significant =
        first == std::string_view::npos ? "" : text.substr(first);
    if (significant.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : significant) {
      value = value * 16 + static_cast<std::uint32_t>(HexDigit(c));
    }
    return static_cast<std::int32_t>(negative ? 0u - value : value);
  }
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > (std::int64_t{1} << 32)) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

void CheckConversion(std::string_view text) {
  std::optional<std::int32_t> got = morvane::TryStrToInt(text);
  if (got != PlainStrToInt(text)) std::abort();
  const morvane::StatusOr<std::int32_t> value = morvane::StrToInt(text);
  if (value.ok()) {
    if (!got || value.value() != *got) std::abort();
  } else if (got || value.status().message() !=
                        "'" + std::string(text) +
                            "' is not a valid integer value") {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckConversion(text);

  std::vector<morvane::platform::RegistryValue> values;
  morvane::platform::ParseRegistryKey(
      text, "HKEY_LOCAL_MACHINE\\Software\\Morvane", &values);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const morvane::platform::RegistryValue& value = values[i];
    // A later line for a name replaces the earlier one, in any case.
    for (std::size_t j = i + 1; j < values.size(); ++j) {
      if (morvane::ascii::EqualsIgnoreCase(value.name, values[j].name)) {
        std::abort();
      }
    }
    if (value.type == kRegSz || value.type == kRegExpandSz) {
      // Read as a text value: up to the first NUL.
      CheckConversion(
          std::string_view(value.data).substr(0, value.data.find('\0')));
    }
  }
  return 0;
}
