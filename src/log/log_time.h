// The activity log's number and time texts. They never depend on the
// system's regional settings.
#ifndef MORVANE_LOG_LOG_TIME_H_
#define MORVANE_LOG_LOG_TIME_H_

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace morvane {

// The decimal text of `value` with "0" put in front up to `width`
// characters; a longer text is never cut.
std::string PadNumber(std::int32_t value, std::int32_t width);

// DD.MM.YYYY HH:NN:SS; milliseconds are dropped, never rounded.
std::string FormatLogTime(const platform::LocalTime& moment);

// The time-stamped log's file name: Log-YYYY-MM-DD-HH-NN-SS.txt, the year
// without leading zeros.
std::string TimeStampedLogName(const platform::LocalTime& moment);

}  // namespace morvane

#endif  // MORVANE_LOG_LOG_TIME_H_
