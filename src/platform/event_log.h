// The seam to the system's event log: error, warning and information entries
// under an event source name (syslog LOG_ERR, LOG_WARNING, LOG_INFO with the
// name as ident on Linux, ReportEventA on Windows). Any thread may write; a
// failing write is not reported.
#ifndef MORVANE_PLATFORM_EVENT_LOG_H_
#define MORVANE_PLATFORM_EVENT_LOG_H_

#include <memory>
#include <string>

namespace morvane::platform {

enum class EventType { kError, kWarning, kInformation };

class EventLog {
 public:
  virtual ~EventLog() = default;
  EventLog() = default;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Any thread. One entry of `type` holding `text` alone. A source is opened
  // on its first entry and stays open as long as this object.
  virtual void Write(EventType type, const std::string& source,
                     const std::string& text) = 0;

  void WriteError(const std::string& source, const std::string& text) {
    Write(EventType::kError, source, text);
  }
};

std::unique_ptr<EventLog> NewSystemEventLog();

// Passes every entry on to `inner` and also prints it on stderr as
// "event <source>: <text>", so that a console run shows what the event log
// received.
class EchoingEventLog final : public EventLog {
 public:
  explicit EchoingEventLog(EventLog& inner) : inner_(inner) {}
  void Write(EventType type, const std::string& source,
             const std::string& text) override;

 private:
  EventLog& inner_;
};

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_EVENT_LOG_H_
