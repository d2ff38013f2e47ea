#include "platform/event_log.h"

#include <windows.h>

#include <map>
#include <mutex>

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
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sources_.find(source);
    if (it == sources_.end()) {
      HANDLE handle = RegisterEventSourceA(/*server=*/nullptr, source.c_str());
      if (handle == nullptr) return;
      it = sources_.emplace(source, handle).first;
    }
    const char* strings[] = {text.c_str()};
    ReportEventA(it->second, event_type, /*category=*/0,
                 /*event_id=*/0, /*user=*/nullptr, /*strings=*/1,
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
