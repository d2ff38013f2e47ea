// The one fixture of the upload cycle tests: a real spool folder and log
// file in a temporary folder, a fixed wall clock (every line's time stamp
// is kStamp), a steady clock a test may set (TickAt) and the events the
// cycle reports. Cycles run with the settings in settings_, as a start
// would hand them over.
#ifndef MORVANE_TESTS_SUPPORT_UPLOAD_CYCLE_FIXTURE_H_
#define MORVANE_TESTS_SUPPORT_UPLOAD_CYCLE_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "config/configuration.h"
#include "log/activity_log.h"
#include "platform/event_log.h"
#include "support/fixed_clock.h"
#include "support/spool_folder.h"
#include "support/temp_dir.h"
#include "upload/http_client.h"
#include "upload/upload_cycle.h"

namespace morvane::testing {

inline constexpr char kStamp[] = "07.03.2024 09:05:02";
inline constexpr char kOkReply[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Hands `cycle` the settings of a start and runs one cycle.
inline void RunCycleWith(
    UploadCycle& cycle, Configuration settings,
    std::chrono::milliseconds period = std::chrono::milliseconds(5000)) {
  cycle.Configure(settings, period);
  cycle.Run();
}

class UploadCycleFixture : public ::testing::Test {
 protected:
  using Event = std::pair<platform::EventType, std::string>;

  void SetUp() override {
    log_.Open(dir_.path(), "svc.txt");
    cycle_.SetEventHandler(
        [this](platform::EventType type, const std::string& text) {
          events_.emplace_back(type, text);
        });
    cycle_.Arm();
    settings_.spool_path = spool_.Path();
  }

  // One cycle posting to `url`, with settings_ otherwise; from any thread
  // while the test thread leaves settings_ alone.
  void RunCycle(const std::string& url) {
    Configuration settings = settings_;
    settings.script_url = url;
    RunCycleWith(cycle_, std::move(settings), period_);
  }
  // The tick that comes `seconds` after the first one.
  void TickAt(int seconds, const std::string& url) {
    now_ = std::chrono::steady_clock::time_point() + std::chrono::hours(1) +
           std::chrono::seconds(seconds);
    RunCycle(url);
  }
  // A start: every backoff is forgotten at the next cycle.
  void Restart() { cycle_.Arm(); }

  std::string Spool() const { return spool_.Path(); }
  void Drop(const std::string& name, const std::string& bytes) {
    spool_.Drop(name, bytes);
  }
  bool InSpool(const std::string& name) const { return spool_.Has(name); }
  std::string LogText() const { return dir_.ReadFile("svc.txt"); }

  static std::string Line(const std::string& text) {
    return std::string(kStamp) + text + "\n";
  }
  // The three lines of a file that was not sent.
  static std::string ErrorLines(const std::string& name,
                                const std::string& message, int code,
                                const std::string& fate = "kept") {
    return Line(" ERROR occured with file " + name + ", file not sent and " +
                fate) +
           Line(" error message is: " + message) +
           Line(" IOResult code is: " + std::to_string(code));
  }

  TempDir dir_;
  SpoolFolder spool_{dir_};
  FixedClock clock_{At(2024, 3, 7, 9, 5, 2)};
  ActivityLog log_{clock_};
  HttpClient client_;
  // Zero: the real steady clock.
  std::chrono::steady_clock::time_point now_{};
  UploadCycle cycle_{log_, client_, clock_, [this] {
                       return now_ == std::chrono::steady_clock::time_point()
                                  ? std::chrono::steady_clock::now()
                                  : now_;
                     }};
  Configuration settings_;
  std::chrono::milliseconds period_{5000};
  std::vector<Event> events_;
};

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_UPLOAD_CYCLE_FIXTURE_H_
