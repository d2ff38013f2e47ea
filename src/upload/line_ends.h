// The two scans over CR bytes that carry the spool reader's throughput:
// counting the CRs of CR LF line ends, and squeezing every CR out of a span
// in place. Pure functions over a byte range; any thread.
#ifndef MORVANE_UPLOAD_LINE_ENDS_H_
#define MORVANE_UPLOAD_LINE_ENDS_H_

#include <cstddef>

namespace morvane {

// What CountCarriageReturnsBeforeLineFeeds returns when some CR in the range
// is not directly followed by an LF inside it.
inline constexpr std::size_t kNotAllBeforeLineFeeds =
    static_cast<std::size_t>(-1);

// The number of CRs in [begin, end) when each of them is directly followed
// by an LF inside the range, else kNotAllBeforeLineFeeds (also for a CR that
// is the range's last byte, whose follower is not known here).
std::size_t CountCarriageReturnsBeforeLineFeeds(const char* begin,
                                                const char* end);

// Removes every CR from [begin, end) in place, keeping the order of the
// other bytes, and returns how many bytes are left at `begin`. The bytes
// past that length are left in an unspecified state.
std::size_t DropCarriageReturns(char* begin, char* end);

}  // namespace morvane

#endif  // MORVANE_UPLOAD_LINE_ENDS_H_
