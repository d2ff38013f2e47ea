// Which names the spool listing "<prefix>*.txt" shows: the folder part of
// the prefix is the folder listed, and a name matches when it starts with
// the rest of the prefix and ends in ".txt", in any case. Shared by the
// Linux listing and the folder watch of both systems, so that the watch
// reacts to exactly the names a cycle takes. Pure: any thread.
#ifndef MORVANE_PLATFORM_SPOOL_MASK_H_
#define MORVANE_PLATFORM_SPOOL_MASK_H_

#include <string_view>

#include "base/ascii.h"

namespace morvane::platform {

inline constexpr std::string_view kSpoolExtension = ".txt";

struct SpoolMask {
  std::string_view folder;  // with its final separator; empty: the current
  std::string_view start;   // what a name must start with
};

// `separators` are the characters that end a folder name on this system.
constexpr SpoolMask SplitSpoolPrefix(std::string_view prefix,
                                     std::string_view separators) {
  const std::size_t last = prefix.find_last_of(separators);
  if (last == std::string_view::npos) return {std::string_view(), prefix};
  return {prefix.substr(0, last + 1), prefix.substr(last + 1)};
}

// The start and the extension may not overlap: "a.t" + "*" + ".txt" needs
// at least seven characters, as on Windows.
constexpr bool MatchesSpoolMask(std::string_view name, std::string_view start) {
  return name.size() >= start.size() + kSpoolExtension.size() &&
         ascii::StartsWithIgnoreCase(name, start) &&
         ascii::EndsWithIgnoreCase(name, kSpoolExtension);
}

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_SPOOL_MASK_H_
