// The seam to the system's event log: error entries under an event source
// name (syslog LOG_ERR with the name as ident on Linux, ReportEventA on
// Windows). Any thread may write; a failing write is not reported.
#ifndef MORVANE_PLATFORM_EVENT_LOG_H_
#define MORVANE_PLATFORM_EVENT_LOG_H_

#include <memory>
#include <string>

namespace morvane::platform {

class EventLog {
 public:
  virtual ~EventLog() = default;
  EventLog() = default;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Any thread. One error entry holding `text` alone. A source is opened on
  // its first entry and stays open as long as this object.
  virtual void WriteError(const std::string& source,
                          const std::string& text) = 0;
};

std::unique_ptr<EventLog> NewSystemEventLog();

// Passes every entry on to `inner` and also prints it on stderr as
// "event <source>: <text>", so that a console run shows what the event log
// received.
class EchoingEventLog : public EventLog {
 public:
  explicit EchoingEventLog(EventLog& inner) : inner_(inner) {}
  void WriteError(const std::string& source, const std::string& text) override;

 private:
  EventLog& inner_;
};

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_EVENT_LOG_H_
