// The texts of the activity log's file lines, each without its time stamp
// (which the log puts before it when the line is written): the sent line,
// the three error lines and the erase-failure line. A name's CR and LF
// would start what reads as a line of its own, so they show as %0D and
// %0A, as on the wire. Pure text work; any thread.
#ifndef MORVANE_LOG_LOG_LINES_H_
#define MORVANE_LOG_LOG_LINES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// What became of a file that was not sent, as its failure line tells.
enum class FileFate { kKept, kErased, kMoved };

// " <name>": the file was sent.
std::string SentLine(std::string_view name);

// The failure line, the message line (the step message as it stands) and
// the code line.
std::vector<std::string> ErrorLines(std::string_view name,
                                    std::string_view step_message,
                                    std::int32_t code, FileFate fate);

// The sent file could not be deleted.
std::string EraseFailureLine(std::string_view name);

// The name as the log shows it.
std::string EscapedName(std::string_view name);

}  // namespace morvane

#endif  // MORVANE_LOG_LOG_LINES_H_
