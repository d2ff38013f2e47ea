// The activity log: one time-stamped line per start, stop, file sent, file
// failure and failed delete (the file lines' texts are in log_lines.h). Any
// thread may write; one lock makes every line whole and keeps lines off a
// closed handle. While it is closed lines are dropped; a line that can't be
// written (disk full, folder gone) is lost, and OnWriteFailure tells so once
// until a line is written again.
#ifndef MORVANE_LOG_ACTIVITY_LOG_H_
#define MORVANE_LOG_ACTIVITY_LOG_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error_code.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace morvane {

class ActivityLog final {
 public:
  explicit ActivityLog(platform::Clock& clock) : clock_(clock) {}
  ~ActivityLog();
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // Opens the log of a start: with `log_file` empty a new time-stamped file
  // in `log_path`, otherwise `log_path` + `log_file`, created when missing
  // and appended to. A log left open by an earlier start is closed first.
  void Open(const std::string& log_path, const std::string& log_file);
  // Closes the log; later lines are dropped until the next Open.
  void Close();
  bool IsOpen() const;

  void WriteStartLine() { WriteLine(" Morvex started"); }
  void WriteStopLine() { WriteLine(" Morvex stopped"); }
  // The time stamp of now, `text` and LF, with one write call.
  void WriteLine(std::string_view text);
  // Each line as WriteLine writes it, together: no other line comes
  // between them (a file's lines, see log_lines.h).
  void WriteLines(std::span<const std::string> lines);

  // Before the first Open: called with "Activity log <name> can not be
  // written: <system text>" when a line is lost after the open or after a
  // line that was written; under the log's lock, on the writing thread, so
  // it must not write to this log.
  void SetWriteFailureHandler(
      std::function<void(const std::string& text)> handler) {
    write_failure_ = std::move(handler);
  }

 private:
  void WriteLineLocked(std::string_view text);
  void LineLost(ErrorCode error);

  platform::Clock& clock_;
  mutable std::mutex mu_;
  std::function<void(const std::string& text)> write_failure_;
  platform::File file_;  // not open when the last opening failed
  bool open_ = false;
  std::string line_;      // the line being written, kept to reuse its room
  std::string name_;      // the log file's full name, for the event
  ErrorCode open_error_;  // why the last opening failed
  bool failing_ = false;  // a line was lost and none written since
};

}  // namespace morvane

#endif  // MORVANE_LOG_ACTIVITY_LOG_H_
