#include "log/activity_log.h"

#include <utility>

#include "log/log_time.h"
#include "platform/log_file.h"
#include "platform/system_error.h"

namespace morvane {
namespace {

// A log that can't be had is a closed File: its lines are dropped.
platform::File OrClosed(Result<platform::File> file, ErrorCode* error) {
  *error = file.error();
  return file.ok() ? std::move(file).value() : platform::File();
}

}  // namespace

ActivityLog::~ActivityLog() { Close(); }

void ActivityLog::Open(const std::string& log_path,
                       const std::string& log_file) {
  const platform::LocalTime now = clock_.Now();
  std::lock_guard<std::mutex> lock(mu_);
  // A log left open by an earlier start is closed first: on Windows the
  // unshared time-stamped file of the same second could not be opened again.
  static_cast<void>(file_.Close());
  failing_ = false;
  if (log_file.empty()) {
    name_ = log_path + TimeStampedLogName(now);
    file_ = OrClosed(platform::CreateLogFile(name_), &open_error_);
  } else {
    name_ = log_path + log_file;
    if (!platform::FileExists(name_)) {
      // Created and closed at once; the shared open below is the log.
      static_cast<void>(platform::CreateLogFile(name_));
    }
    file_ = OrClosed(platform::OpenLogFileShared(name_), &open_error_);
  }
  open_ = true;
}

void ActivityLog::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  static_cast<void>(file_.Close());
  open_ = false;
}

bool ActivityLog::IsOpen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return open_ && file_.is_open();
}

void ActivityLog::WriteLine(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  WriteLineLocked(text);
}

void ActivityLog::WriteLineLocked(std::string_view text) {
  if (!open_) return;
  if (!file_.is_open()) {
    LineLost(open_error_);
    return;
  }
  line_ = FormatLogTime(clock_.Now());
  line_.append(text);
  line_.push_back('\n');
  // A line that can't be written is lost; uploads go on regardless.
  ErrorCode written = file_.Write(line_);
  if (!written.ok()) {
    LineLost(written);
  } else {
    failing_ = false;
  }
}

void ActivityLog::LineLost(ErrorCode error) {
  // Once per episode: a full disk would otherwise give an event per line.
  if (failing_) return;
  failing_ = true;
  if (write_failure_) {
    write_failure_("Activity log " + name_ + " can not be written: " +
                   platform::SystemErrorText(error.code()));
  }
}

void ActivityLog::WriteLines(std::span<const std::string> lines) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string& line : lines) WriteLineLocked(line);
}

}  // namespace morvane
