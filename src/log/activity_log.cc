#include "log/activity_log.h"

#include "log/log_time.h"

namespace morvane {

ActivityLog::~ActivityLog() { Close(); }

void ActivityLog::Open(const std::string& log_path,
                       const std::string& log_file) {
  const platform::LocalTime now = clock_.Now();
  std::lock_guard<std::mutex> lock(mu_);
  if (open_) platform::CloseLogFile(LogHandle);
  if (log_file.empty()) {
    LogHandle = platform::CreateLogFile(log_path + TimeStampedLogName(now));
  } else {
    const std::string name = log_path + log_file;
    if (!platform::FileExists(name)) {
      platform::CloseLogFile(platform::CreateLogFile(name));
    }
    LogHandle = platform::OpenLogFileShared(name);
  }
  open_ = true;
}

void ActivityLog::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  platform::CloseLogFile(LogHandle);
  LogHandle = platform::kInvalidFileHandle;
  open_ = false;
}

bool ActivityLog::IsOpen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return open_ && LogHandle != platform::kInvalidFileHandle;
}

void ActivityLog::WriteLine(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  WriteLineLocked(text);
}

void ActivityLog::WriteLineLocked(std::string_view text) {
  if (!open_ || LogHandle == platform::kInvalidFileHandle) return;
  LogLine = FormatLogTime(clock_.Now());
  LogLine.append(text);
  LogLine.push_back('\n');
  platform::WriteLogFile(LogHandle, LogLine);
}

void ActivityLog::WriteSentLine(std::string_view name) {
  std::string text = " ";
  text.append(name);
  WriteLine(text);
}

void ActivityLog::WriteErrorLines(std::string_view name,
                                  std::string_view step_message,
                                  std::int32_t code, bool kept) {
  std::string failure = " ERROR occured with file ";
  failure.append(name);
  failure.append(kept ? ", file not sent and kept"
                      : ", file not sent and erased");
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
  text.append(name);
  text.append(", can not erase file");
  WriteLine(text);
}

}  // namespace morvane
