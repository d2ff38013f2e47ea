/*
 * Parses setting text to a signed 32-bit integer in one pass from left to right: leading spaces,
 * an optional sign, an optional hexadecimal prefix, then digits up to the end of the text, with
 * nothing allowed after them. StrToInt wraps TryStrToInt and adds the error text the settings
 * report.
 */
#include "config/str_to_int.h"

#include <string>

#include "base/ascii.h"

namespace morvane {

std::optional<std::int32_t> TryStrToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  // '$', 'x' or 'X' on its own, or "0x" or "0X", starts hex; a lone "0" stays decimal because the
  // second test needs two characters.
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' &&
             (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == text.size()) return std::nullopt;  // empty, lone sign or prefix

  if (hex) {
    // Up to 32 bits, read as a signed value: $FFFFFFFF is -1.
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
      int digit = ascii::HexDigitValue(text[i]);
      // A digit is refused once the top four bits are in use, which caps hex at eight significant
      // digits; leading zeros do not count, so "$000000001" is 1.
      if (digit < 0 || (value >> 28) != 0) return std::nullopt;
      value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    // The sign is applied with unsigned wrap-around before the value is reinterpreted: "-$1"
    // becomes 0xFFFFFFFF, that is -1, and "$80000000" is the lowest int32.
    std::uint32_t result = negative ? 0u - value : value;
    return static_cast<std::int32_t>(result);
  }

  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // 2147483648 gets through the loop so that "-2147483648" can be read; without a sign it is
    // refused after the loop.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

StatusOr<std::int32_t> StrToInt(std::string_view text) {
  std::optional<std::int32_t> value = TryStrToInt(text);
  if (!value) {
    return Status::Failure("'" + std::string(text) +
                           "' is not a valid integer value");
  }
  return *value;
}

}  // namespace morvane
