// The conversion of a setting's text to a 32-bit signed integer, with the
// rules administrators' existing "timer" values rely on: leading spaces,
// one sign, "$", "x", "X", "0x" or "0X" hexadecimal, decimal otherwise.
#ifndef MORVANE_CONFIG_STR_TO_INT_H_
#define MORVANE_CONFIG_STR_TO_INT_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/status.h"

namespace morvane {

// The value, or nullopt when the text is no valid integer.
std::optional<std::int32_t> TryStrToInt(std::string_view text);

// As TryStrToInt, failing with "'%s' is not a valid integer value" for the
// whole text.
StatusOr<std::int32_t> StrToInt(std::string_view text);

}  // namespace morvane

#endif  // MORVANE_CONFIG_STR_TO_INT_H_
