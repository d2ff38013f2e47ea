// The service module's start and stop handlers against a real key of the
// system's store, a real log folder and the real main loop, on both systems.
#include "service/morvane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log/log_lines.h"
#include "platform/main_loop.h"
#include "support/fixed_clock.h"
#include "support/recording_event_log.h"
#include "support/scratch_key.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::At;

// Each test gets a temporary folder holding spool and logs, a scratch key, a fixed clock and a
// main loop. The service module is built on the loop and the clock, so the log's name and its time
// stamps are known in advance.
class MorvaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_.path() + "spool");
    fs::create_directory(dir_.path() + "logs");
    // This is set before any OnStart, so that every start reads the scratch key.
    module_.SetConfigurationKey(key_.path());
  }

  // The folders end with the system's own separator, as the settings
  // would hold them.
  void Configure(const char* timer) {
    // dir_.path() ends with the separator, so its last character is the system's own one.
    const char separator = dir_.path().back();
    key_.SetText("path", dir_.path() + "spool" + separator);
    key_.SetText("script", "http://127.0.0.1:9/");
    // A null timer leaves the value unset, which the start must reject.
    if (timer != nullptr) key_.SetText("timer", timer);
    key_.SetText("LogPath", dir_.path() + "logs" + separator);
  }

  // The name comes from the fixed clock's time, which is why a single file name serves every test
  // that does not move the clock before the start.
  std::string LogText() {
    return dir_.ReadFile(std::string("logs") + dir_.path().back() +
                         "Log-2024-03-07-09-05-02.txt");
  }

  // The loop runs on this thread while a second thread quits it after `duration`. The join comes
  // only after Run has returned.
  void RunLoopFor(std::chrono::milliseconds duration) {
    std::thread stopper([&] {
      std::this_thread::sleep_for(duration);
      loop_->Quit();
    });
    loop_->Run();
    stopper.join();
  }

  testing::TempDir dir_;
  testing::ScratchKey key_;
  testing::FixedClock clock_{At(2024, 3, 7, 9, 5, 2)};
  // `loop_` is declared before `module_` because members are built in declaration order and
  // `module_` takes `*loop_`.
  std::unique_ptr<platform::MainLoop> loop_ =
      std::make_unique<platform::MainLoop>();
  MorvaneService module_{*loop_, clock_};
};

TEST_F(MorvaneTest, StartReadsTheConfigurationOpensTheLogAndArmsTheTimer) {
  Configure("30");
  bool started = true;
  ASSERT_TRUE(module_.OnStart(started).ok());
  EXPECT_TRUE(started);
  EXPECT_TRUE(module_.log().IsOpen());
  EXPECT_TRUE(module_.timer().Enabled());
  // 30 seconds become 30000 milliseconds.
  EXPECT_EQ(module_.timer().Interval(), 30000u);
  EXPECT_FALSE(module_.cycle().Busy());
  // "no error" is the step message before any tick has run the cycle.
  EXPECT_EQ(module_.cycle().StepMessage(), "no error");
  EXPECT_EQ(module_.configuration().spool_path,
            dir_.path() + "spool" + dir_.path().back());
  // On Windows the time-stamped log is unshared while open, so it is read
  // once the log is closed.
  module_.log().Close();
  EXPECT_EQ(LogText(), "07.03.2024 09:05:02 Morvex started\n");
}

TEST_F(MorvaneTest, TimerSecondsZeroOrBelowKeepsFiveSeconds) {
  // Each value is started again without a stop in between, and the interval must stay at the
  // default of 5000 ms.
  for (const char* timer : {"0", "-5", "$FFFFFFFF"}) {
    Configure(timer);
    bool started = true;
    ASSERT_TRUE(module_.OnStart(started).ok());
    EXPECT_EQ(module_.timer().Interval(), 5000u) << timer;
  }
}

// Seconds of zero or below give 0. Any other value gives seconds times 1000, capped at 2147483647.
// For example, 2147483 gives 2147483000, which fits, while 2147484 would give 2147484000 and is
// capped. Note that a start given zero seconds keeps 5000 ms, as tested above.
TEST(TimerPeriodTest, SecondsBecomeMillisecondsWithinTheTimersRange) {
  static const struct {
    std::int32_t seconds;
    std::uint32_t period;
  } cases[] = {
      {-2147483647 - 1, 0},
      {-5, 0},
      {0, 0},
      {1, 1000},
      {30, 30000},
      {2147483, 2147483000u},
      {2147484, 2147483647u},
      {2147483647, 2147483647u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimerPeriodFor(c.seconds), c.period) << c.seconds;
  }
}

TEST_F(MorvaneTest, StartWithoutTimerFailsBeforeTheLogAndTheTimer) {
  Configure(nullptr);
  bool started = true;
  // The failure comes back as the Status message, while `started` is left true.
  const Status start = module_.OnStart(started);
  EXPECT_EQ(start.message(), "'' is not a valid integer value");
  EXPECT_TRUE(started);
  // The parse fails before the log is opened, so no log file exists. The script URL, read earlier,
  // is already stored.
  EXPECT_TRUE(fs::is_empty(dir_.path() + "logs"));
  EXPECT_FALSE(module_.timer().Enabled());
  EXPECT_EQ(module_.configuration().script_url,
            "http://127.0.0.1:9/");  // read before the failure
}

TEST_F(MorvaneTest, ABadKeepAliveOrConnectionsFailsTheStartLikeABadTimer) {
  static const struct {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
      {"KeepAlive", "2", "'2' is not a valid value for 'KeepAlive' (0 or 1)"},
      {"Connections", "0",
       "'0' is not a valid value for 'Connections' (1 to 64)"},
      {"Connections", "100",
       "'100' is not a valid value for 'Connections' (1 to 64)"},
  };
  // Each case first writes valid values for both settings and then overrides only the one under
  // test, so the message can come from that one alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    Configure("5");
    key_.SetText("KeepAlive", "1");
    key_.SetText("Connections", "1");
    key_.SetText(c.name, c.text);
    bool started = true;
    EXPECT_EQ(module_.OnStart(started).message(), c.message);
    EXPECT_TRUE(fs::is_empty(dir_.path() + "logs"));
    EXPECT_FALSE(module_.timer().Enabled());
  }
}

// Values that would reach the wire raw, or be held whole for the whole
// run, fail the start with a text that names them.
TEST_F(MorvaneTest, ASettingTheServiceCanNotUseFailsTheStart) {
  // Just past the limit; a sparse file costs no room.
  const std::string huge = dir_.path() + "huge.pem";
  dir_.WriteFile("huge.pem", "");
  // 10u << 20 is 10485760 bytes, the 10 MB limit, and one byte more must fail. The ok.pem file
  // sits exactly at the limit and must pass.
  fs::resize_file(huge, (10u << 20) + 1);
  const std::string ok_size = dir_.path() + "ok.pem";
  dir_.WriteFile("ok.pem", "");
  fs::resize_file(ok_size, 10u << 20);
  static const struct {
    const char* what;
    std::string script;
    std::string ca_file;
    std::string message;  // empty: the start goes on
  } cases[] = {
      {"a CR LF in the URL", "http://127.0.0.1:9/in\r\nX: 1", "",
       "The value of 'script' holds a control character (shown as %XX): "
       "http://127.0.0.1:9/in%0D%0AX: 1"},
      {"a blank in the URL", "http://127.0.0.1:9/in box", "", ""},
      {"a CAFile of 10 MB and a byte", "https://127.0.0.1:9/", huge,
       "CAFile " + huge +
           " is larger than 10 MB; a file of CAs holds a few certificates"},
      {"a CAFile of 10 MB", "https://127.0.0.1:9/", ok_size, ""},
  };
  // In the URL cases, CR and LF are expected as %0D%0A in the message, while a blank passes
  // unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Configure("30");
    key_.SetText("script", c.script);
    key_.SetText("CAFile", c.ca_file);
    bool started = true;
    const Status start = module_.OnStart(started);
    EXPECT_EQ(start.message(), c.message);
    bool stopped = false;
    // The log is closed only after a start that succeeded, so the next case opens it afresh.
    if (start.ok()) {
      ASSERT_TRUE(module_.OnStop(stopped).ok());
    }
  }
}

// All four combinations are tried. Both folders are removed and recreated as each case needs, and
// the module is started and stopped each time.
TEST_F(MorvaneTest, AMissingSpoolOrLogFolderIsAWarningAndTheStartGoesOn) {
  static const struct {
    bool spool, logs;
  } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  Configure("30");
  const char separator = dir_.path().back();
  const std::string spool = dir_.path() + "spool" + separator;
  const std::string logs = dir_.path() + "logs" + separator;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("spool ") + (c.spool ? "there" : "missing") +
                 ", logs " + (c.logs ? "there" : "missing"));
    fs::remove_all(spool);
    fs::remove_all(logs);
    if (c.spool) fs::create_directory(spool);
    if (c.logs) fs::create_directory(logs);
    testing::RecordingEventLog events;
    // Binding the recording log captures the warnings raised during the start.
    module_.Bind(/*manager=*/nullptr, &events);
    bool started = true;
    ASSERT_TRUE(module_.OnStart(started).ok());

    std::vector<testing::EventEntry> expected;
    if (!c.spool) {
      expected.push_back({"Morvane",
                          "Spool folder " + spool + " does not exist",
                          platform::EventType::kWarning});
    }
    std::vector<testing::EventEntry> entries = events.Entries();
    // Without the logs folder there is one more entry, for the log that can not be written. Only
    // its prefix is fixed, since the system's error text follows it, so it is checked alone and
    // popped before the comparison.
    if (!c.logs) {
      expected.push_back({"Morvane", "Log folder " + logs + " does not exist",
                          platform::EventType::kWarning});
      // The start line can't be written either; the system's text differs
      // between the systems.
      ASSERT_FALSE(entries.empty());
      const std::string lost = "Activity log " + logs +
                               "Log-2024-03-07-09-05-02.txt can not be "
                               "written: ";
      EXPECT_EQ(entries.back().text.rfind(lost, 0), 0u) << entries.back();
      EXPECT_GT(entries.back().text.size(), lost.size()) << entries.back();
      entries.pop_back();
    }
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(started);
    // The timer is armed even when folders are missing, so the start goes on.
    EXPECT_TRUE(module_.timer().Enabled());
    bool stopped = false;
    ASSERT_TRUE(module_.OnStop(stopped).ok());
    // Read once closed: on Windows the time-stamped log is unshared.
    if (c.logs) {
      EXPECT_EQ(LogText().rfind("07.03.2024 09:05:02 Morvex started\n", 0), 0u);
    }
    // The module is unbound before `events`, local to this iteration, goes away.
    module_.Bind(nullptr, nullptr);
  }
}

TEST_F(MorvaneTest, StopWritesTheStopLineLastAndClosesTheLog) {
  Configure("30");
  bool flag = true;
  ASSERT_TRUE(module_.OnStart(flag).ok());
  // The clock is moved so the stop line carries a time that differs from the start line's.
  clock_.Set(At(2024, 3, 7, 9, 6, 0));
  bool stopped = false;
  ASSERT_TRUE(module_.OnStop(stopped).ok());
  EXPECT_TRUE(stopped);
  // This line must not reach the file, which the exact text below proves.
  module_.log().WriteLine(SentLine("late.txt"));  // dropped: the log is closed
  EXPECT_EQ(LogText(),
            "07.03.2024 09:05:02 Morvex started\n"
            "07.03.2024 09:06:00 Morvex stopped\n");
}

TEST_F(MorvaneTest, TicksRunTheCycleOnePeriodAfterTheStart) {
  Configure("1");
  bool started = true;
  ASSERT_TRUE(module_.OnStart(started).ok());
  // With a one-second period, 600 ms is too early for a tick. About 1.8 s in total must have let
  // at least one tick run the cycle, which changes its step message and leaves it no longer busy.
  RunLoopFor(std::chrono::milliseconds(600));
  EXPECT_EQ(module_.cycle().StepMessage(), "no error");  // no tick yet
  RunLoopFor(std::chrono::milliseconds(1200));
  EXPECT_EQ(module_.cycle().StepMessage(), "can not perform FindFirst func");
  EXPECT_FALSE(module_.cycle().Busy());
}

}  // namespace
}  // namespace morvane
