// An event log that keeps its entries for a test to read. Any thread may
// write; the test reads after the run.
#ifndef MORVANE_TESTS_SUPPORT_RECORDING_EVENT_LOG_H_
#define MORVANE_TESTS_SUPPORT_RECORDING_EVENT_LOG_H_

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/event_log.h"

namespace morvane::testing {

struct EventEntry {
  std::string source;
  std::string text;
  platform::EventType type = platform::EventType::kError;
  bool operator==(const EventEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const EventEntry& entry) {
  static const char* const kTypes[] = {"error", "warning", "information"};
  return out << "{" << kTypes[static_cast<int>(entry.type)] << " "
             << entry.source << ": \"" << entry.text << "\"}";
}

class RecordingEventLog final : public platform::EventLog {
 public:
  void Write(platform::EventType type, const std::string& source,
             const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back({source, text, type});
  }

  std::vector<EventEntry> Entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<EventEntry> entries_;
};

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_RECORDING_EVENT_LOG_H_
