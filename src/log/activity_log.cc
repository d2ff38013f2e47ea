#include "log/activity_log.h"

#include <utility>

#include "log/log_time.h"
#include "platform/log_file.h"

namespace morvane {
namespace {

// A log that can't be had is a closed File: its lines are dropped.
platform::File OrClosed(Result<platform::File> file) {
  return file.ok() ? std::move(file).value() : platform::File();
}

// A spool file name may hold CR or LF on Linux; written as they are, they
// would start what reads as a line of its own. Escaped as on the wire.
std::string EscapedName(std::string_view name) {
  std::string text;
  text.reserve(name.size());
  for (char c : name) {
    if (c == '\r') {
      text += "%0D";
    } else if (c == '\n') {
      text += "%0A";
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

ActivityLog::~ActivityLog() { Close(); }

void ActivityLog::Open(const std::string& log_path,
                       const std::string& log_file) {
  const platform::LocalTime now = clock_.Now();
  std::lock_guard<std::mutex> lock(mu_);
  // A log left open by an earlier start is closed first: on Windows the
  // unshared time-stamped file of the same second could not be opened again.
  static_cast<void>(LogHandle.Close());
  if (log_file.empty()) {
    LogHandle =
        OrClosed(platform::CreateLogFile(log_path + TimeStampedLogName(now)));
  } else {
    const std::string name = log_path + log_file;
    if (!platform::FileExists(name)) {
      // Created and closed at once; the shared open below is the log.
      static_cast<void>(platform::CreateLogFile(name));
    }
    LogHandle = OrClosed(platform::OpenLogFileShared(name));
  }
  open_ = true;
}

void ActivityLog::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  static_cast<void>(LogHandle.Close());
  open_ = false;
}

bool ActivityLog::IsOpen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return open_ && LogHandle.is_open();
}

void ActivityLog::WriteLine(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  WriteLineLocked(text);
}

void ActivityLog::WriteLineLocked(std::string_view text) {
  if (!open_ || !LogHandle.is_open()) return;
  LogLine = FormatLogTime(clock_.Now());
  LogLine.append(text);
  LogLine.push_back('\n');
  // The outcome is not looked at: a line that can't be written is lost.
  static_cast<void>(LogHandle.Write(LogLine));
}

void ActivityLog::WriteSentLine(std::string_view name) {
  std::string text = " ";
  text.append(EscapedName(name));
  WriteLine(text);
}

void ActivityLog::WriteErrorLines(std::string_view name,
                                  std::string_view step_message,
                                  std::int32_t code, Fate fate) {
  std::string failure = " ERROR occured with file ";
  failure.append(EscapedName(name));
  switch (fate) {
    case Fate::kKept:
      failure.append(", file not sent and kept");
      break;
    case Fate::kErased:
      failure.append(", file not sent and erased");
      break;
    case Fate::kMoved:
      failure.append(", file not sent and moved");
      break;
  }
  std::string message = " error message is: ";
  message.append(step_message);
  const std::string code_text = " IOResult code is: " + std::to_string(code);
  std::lock_guard<std::mutex> lock(mu_);
  WriteLineLocked(failure);
  WriteLineLocked(message);
  WriteLineLocked(code_text);
}

void ActivityLog::WriteEraseFailureLine(std::string_view name) {
  std::string text = " ERROR occured with file ";
  text.append(EscapedName(name));
  text.append(", can not erase file");
  WriteLine(text);
}

}  // namespace morvane
