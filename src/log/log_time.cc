/*
 * Turns LocalTime fields into fixed-width texts by zero-padding each with PadNumber and joining
 * them with literal separators.
 */
#include "log/log_time.h"

namespace morvane {

std::string PadNumber(std::int32_t value, std::int32_t width) {
  std::string text = std::to_string(value);
  // PadNumber(7, 2) gives "07"; PadNumber(123, 2) keeps "123", since the text is only ever
  // lengthened.
  if (static_cast<std::int64_t>(text.size()) < width) {
    text.insert(0, static_cast<size_t>(width) - text.size(), '0');
  }
  return text;
}

std::string FormatLogTime(const platform::LocalTime& t) {
  return PadNumber(t.day, 2) + "." + PadNumber(t.month, 2) + "." +
         PadNumber(t.year, 4) + " " + PadNumber(t.hour, 2) + ":" +
         PadNumber(t.minute, 2) + ":" + PadNumber(t.second, 2);
}

std::string TimeStampedLogName(const platform::LocalTime& t) {
  // Only the year skips PadNumber here, so year 987 gives "Log-987-...".
  return "Log-" + std::to_string(t.year) + "-" + PadNumber(t.month, 2) + "-" +
         PadNumber(t.day, 2) + "-" + PadNumber(t.hour, 2) + "-" +
         PadNumber(t.minute, 2) + "-" + PadNumber(t.second, 2) + ".txt";
}

}  // namespace morvane
