#include "platform/event_log.h"

#include <syslog.h>

#include <mutex>
#include <set>

namespace morvane::platform {
namespace {

// syslog keeps one ident per process, so each entry names its source
// afresh under one lock; the idents live in a set because syslog keeps the
// pointer, not a copy.
std::mutex syslog_mu;

class SyslogEventLog final : public EventLog {
 public:
  ~SyslogEventLog() override {
    std::lock_guard<std::mutex> lock(syslog_mu);
    if (!sources_.empty()) closelog();
  }

  void Write(EventType type, const std::string& source,
             const std::string& text) override {
    int priority = type == EventType::kError     ? LOG_ERR
                   : type == EventType::kWarning ? LOG_WARNING
                                                 : LOG_INFO;
    std::lock_guard<std::mutex> lock(syslog_mu);
    const std::string& ident = *sources_.insert(source).first;
    openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
    syslog(priority, "%s", text.c_str());
  }

 private:
  std::set<std::string> sources_;
};

}  // namespace

std::unique_ptr<EventLog> NewSystemEventLog() {
  return std::make_unique<SyslogEventLog>();
}

}  // namespace morvane::platform
