#include "platform/event_log.h"

#include <windows.h>

#include <map>
#include <mutex>

#include "event_messages.h"  // generated from event_messages.mc

namespace morvane::platform {
namespace {

// Each source is registered on its first entry and kept until the end, so
// a burst of entries costs one registration.
class Win32EventLog final : public EventLog {
 public:
  ~Win32EventLog() override {
    for (auto& [name, handle] : sources_) DeregisterEventSource(handle);
  }

  void Write(EventType type, const std::string& source,
             const std::string& text) override {
    WORD event_type = type == EventType::kError     ? EVENTLOG_ERROR_TYPE
                      : type == EventType::kWarning ? EVENTLOG_WARNING_TYPE
                                                    : EVENTLOG_INFORMATION_TYPE;
    // The message of each type is its one insertion string, so the event
    // viewer shows the text alone once the source is registered.
    DWORD event_id = type == EventType::kError     ? MORVANE_EVENT_ERROR
                     : type == EventType::kWarning ? MORVANE_EVENT_WARNING
                                                   : MORVANE_EVENT_INFORMATION;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sources_.find(source);
    if (it == sources_.end()) {
      HANDLE handle = RegisterEventSourceA(/*server=*/nullptr, source.c_str());
      if (handle == nullptr) return;
      it = sources_.emplace(source, handle).first;
    }
    const char* strings[] = {text.c_str()};
    ReportEventA(it->second, event_type, /*category=*/0, event_id,
                 /*user=*/nullptr, /*strings=*/1,
                 /*data_size=*/0, strings, /*data=*/nullptr);
  }

 private:
  std::mutex mu_;
  std::map<std::string, HANDLE> sources_;
};

}  // namespace

std::unique_ptr<EventLog> NewSystemEventLog() {
  return std::make_unique<Win32EventLog>();
}

}  // namespace morvane::platform
