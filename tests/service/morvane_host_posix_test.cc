// The service object under the framework and the recording service manager,
// with a real registry file, spool and log folders, the real main loop and
// a loopback HTTP server: what a run reports, uploads and logs, and how a
// stop or a shutdown meets a post under way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_loop.h"
#include "service/application.h"
#include "service/morvane.h"
#include "service/service.h"
#include "support/eventually.h"
#include "support/recording_event_log.h"
#include "support/recording_service_manager.h"
#include "support/scripted_server.h"
#include "support/service_registry.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace platform;  // service states and control codes
using namespace std::chrono_literals;
using testing::EventEntry;
using testing::Eventually;
using testing::ScriptedReply;
using testing::ScriptedServer;
using Sequence = std::vector<std::string>;

constexpr char kOkReply[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

bool HasTimeStamp(const std::string& line) {
  static const char kForm[] = "00.00.0000 00:00:00";
  if (line.size() < sizeof kForm - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof kForm; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kForm[i] == '0' ? !digit : line[i] != kForm[i]) return false;
  }
  return true;
}

// The log's lines, each without its time stamp ("DD.MM.YYYY HH:NN:SS"); a
// message line's error text, which follows an LF of its own, has none.
Sequence LinesOf(const std::string& text) {
  Sequence lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    lines.push_back(HasTimeStamp(line) ? line.substr(19) : "(untimed) " + line);
    start = end + 1;
  }
  return lines;
}

Sequence Started(Sequence rest) {
  Sequence all = {"SERVICE_START_PENDING 1", "SERVICE_START_PENDING 2",
                  "SERVICE_RUNNING 0"};
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

class MorvaneHostTest : public ::testing::Test {
 protected:
  MorvaneHostTest() {
    fs::create_directory(dir_.path() + "spool");
    fs::create_directory(dir_.path() + "logs");
    setenv("MORVANE_REGISTRY", (dir_.path() + "registry.reg").c_str(), 1);
    application_.CreateService(service_);
    the_service = &service_;
    PrepareServiceMode(application_, service_);
  }
  ~MorvaneHostTest() override {
    the_service = nullptr;
    unsetenv("MORVANE_REGISTRY");
  }

  void Configure(const std::string& url, const std::string& timer_line) {
    dir_.WriteFile(
        "registry.reg",
        testing::ServiceRegistry(dir_.path(), url, timer_line, "activity.log"));
  }

  // Service mode on this thread while `driver` plays the operator.
  std::uint32_t Run(const std::function<void()>& driver) {
    std::thread driver_thread(driver);
    const std::uint32_t result = application_.Run(manager_).code();
    run_returned_ = true;
    driver_thread.join();
    return result;
  }

  // Driver thread. A run still waiting on a silent server after `timeout`
  // is a failure; the server is then ended so that the test itself ends.
  void ExpectRunEndsWithin(std::chrono::milliseconds timeout,
                           std::unique_ptr<ScriptedServer>& server) {
    if (!Eventually([&] { return run_returned_.load(); }, timeout)) {
      ADD_FAILURE() << "the run still waits on the silent server";
      server.reset();
    }
  }

  Sequence LogLines() const {
    return LinesOf(dir_.ReadFile("logs/activity.log"));
  }
  bool Spooled(const std::string& name) const {
    return dir_.Exists("spool/" + name);
  }
  void Spool(const std::string& name, const std::string& text) const {
    // Written aside and renamed, so a tick never sees half a file.
    dir_.WriteFile(name + ".part", text);
    fs::rename(dir_.path() + name + ".part", dir_.path() + "spool/" + name);
  }

  testing::TempDir dir_;
  std::unique_ptr<MainLoop> loop_ = std::make_unique<MainLoop>();
  testing::RecordingEventLog events_;
  testing::RecordingServiceManager manager_;
  ServiceApplication application_{*loop_, events_, "morvane"};
  MorvaneService service_{*loop_};
  std::atomic<bool> run_returned_{false};
};

TEST_F(MorvaneHostTest, NormalRunReportsEachStepAndLogsStartAndStop) {
  Configure("http://127.0.0.1:9/", "\"timer\"=\"1\"\n");
  EXPECT_EQ(Run([&] {
              EXPECT_TRUE(manager_.WaitForReports(kServiceRunning));
              manager_.SendControl(kServiceControlStop);
            }),
            0u);
  EXPECT_EQ(manager_.StateSequence(),
            Started({"SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"}));
  EXPECT_EQ(LogLines(), (Sequence{" Morvex started", " Morvex stopped"}));
  EXPECT_EQ(events_.Entries(), std::vector<EventEntry>{});
}

TEST_F(MorvaneHostTest, StartWithoutTimerFailsAndEndsTheRunByItself) {
  Configure("http://127.0.0.1:9/", "");
  EXPECT_EQ(Run([] {}), 0u);
  EXPECT_EQ(manager_.StateSequence(),
            (Sequence{"SERVICE_START_PENDING 1", "SERVICE_START_PENDING 2",
                      "SERVICE_STOPPED 0"}));
  for (const testing::StatusReport& report : manager_.Reports()) {
    EXPECT_EQ(report.status.win32_exit_code, 0u);
  }
  EXPECT_EQ(events_.Entries(),
            (std::vector<EventEntry>{
                {"Morvane",
                 "Service failed on start: '' is not a valid integer value"}}));
  EXPECT_TRUE(fs::is_empty(dir_.path() + "logs"));
}

TEST_F(MorvaneHostTest, UploadsGoOnWhilePausedAndAStopWhilePausedStops) {
  ScriptedServer server({{kOkReply}});
  Configure(server.Url("/take"), "\"timer\"=\"1\"\n");
  Run([&] {
    EXPECT_TRUE(manager_.WaitForReports(kServiceRunning));
    manager_.SendControl(kServiceControlPause);
    EXPECT_TRUE(manager_.WaitForReports(kServicePaused));
    Spool("a.txt", "first\n");
    EXPECT_TRUE(Eventually([&] { return !Spooled("a.txt"); }));
    manager_.SendControl(kServiceControlContinue);
    EXPECT_TRUE(manager_.WaitForReports(kServiceRunning, 2));
    manager_.SendControl(kServiceControlPause);
    EXPECT_TRUE(manager_.WaitForReports(kServicePaused, 2));
    Spool("b.txt", "second\n");
    EXPECT_TRUE(Eventually([&] { return !Spooled("b.txt"); }));
    manager_.SendControl(kServiceControlStop);
  });
  EXPECT_EQ(manager_.StateSequence(),
            Started({"SERVICE_PAUSE_PENDING 0", "SERVICE_PAUSED 0",
                     "SERVICE_CONTINUE_PENDING 0", "SERVICE_RUNNING 0",
                     "SERVICE_PAUSE_PENDING 0", "SERVICE_PAUSED 0",
                     "SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"}));
  EXPECT_EQ(LogLines(), (Sequence{" Morvex started", " a.txt", " b.txt",
                                  " Morvex stopped"}));
  ASSERT_EQ(server.Connections().size(), 2u);
  EXPECT_NE(server.Connections()[0].received.find("first"), std::string::npos);
  EXPECT_NE(server.Connections()[1].received.find("second"), std::string::npos);
}

TEST_F(MorvaneHostTest, ShutdownEndsTheServiceWithoutAStopLine) {
  Configure("http://127.0.0.1:9/", "\"timer\"=\"1\"\n");
  Run([&] {
    EXPECT_TRUE(manager_.WaitForReports(kServiceRunning));
    manager_.SendControl(kServiceControlShutdown);
  });
  EXPECT_EQ(manager_.StateSequence(),
            Started({"SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"}));
  EXPECT_EQ(LogLines(), Sequence{" Morvex started"});
}

TEST_F(MorvaneHostTest, InterrogateAndACustomCodeChangeNothing) {
  ScriptedServer server({{kOkReply}});
  Configure(server.Url("/take"), "\"timer\"=\"1\"\n");
  Run([&] {
    EXPECT_TRUE(manager_.WaitForReports(kServiceRunning));
    manager_.SendControl(kServiceControlInterrogate);
    manager_.SendControl(130);
    EXPECT_TRUE(manager_.WaitForReports(kServiceRunning, 2));
    // Still uploading after both.
    Spool("c.txt", "third\n");
    EXPECT_TRUE(Eventually([&] { return !Spooled("c.txt"); }));
    manager_.SendControl(kServiceControlStop);
  });
  EXPECT_EQ(manager_.StateSequence(),
            Started({"SERVICE_RUNNING 0", "SERVICE_STOP_PENDING 0",
                     "SERVICE_STOPPED 0"}));
  EXPECT_EQ(LogLines(),
            (Sequence{" Morvex started", " c.txt", " Morvex stopped"}));
  EXPECT_EQ(events_.Entries(), std::vector<EventEntry>{});
}

// A server that takes the request and never answers: the post hangs until
// something cuts it short.
TEST_F(MorvaneHostTest, AStopDuringAHangingPostEndsAtOnceAndKeepsTheFile) {
  ScriptedReply silent;
  silent.then = ScriptedReply::Then::kHold;
  auto server =
      std::make_unique<ScriptedServer>(std::vector<ScriptedReply>{silent});
  Configure(server->Url("/take"), "\"timer\"=\"1\"\n");
  std::chrono::steady_clock::duration stop_took{};
  Run([&] {
    EXPECT_TRUE(manager_.WaitForReports(kServiceRunning));
    Spool("d.txt", "fourth\n");
    EXPECT_TRUE(server->WaitForAccepted(1, 20s));
    EXPECT_TRUE(Eventually([&] {
      const auto connections = server->Connections();
      return !connections.empty() &&
             connections[0].received.find("fourth") != std::string::npos;
    }));
    const auto before = std::chrono::steady_clock::now();
    manager_.SendControl(kServiceControlStop);
    EXPECT_TRUE(manager_.WaitForReports(kServiceStopped, 1, 10s));
    stop_took = std::chrono::steady_clock::now() - before;
    ExpectRunEndsWithin(10s, server);
  });
  EXPECT_LT(stop_took, 3s);
  EXPECT_EQ(manager_.StateSequence(),
            Started({"SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"}));
  // The error lines come whole and before the stop line, which is last.
  const Sequence lines = LogLines();
  ASSERT_GE(lines.size(), 6u) << ::testing::PrintToString(lines);
  const std::size_t last = lines.size() - 1;
  EXPECT_EQ(lines[0], " Morvex started");
  EXPECT_EQ(lines[1], " ERROR occured with file d.txt, file not sent and kept");
  EXPECT_EQ(lines[2],
            " error message is: can not add post data for file d.txt");
  for (std::size_t i = 3; i < last - 1; ++i) {
    EXPECT_EQ(lines[i].rfind("(untimed) ", 0), 0u) << lines[i];
  }
  EXPECT_EQ(lines[last - 1], " IOResult code is: -1");
  EXPECT_EQ(lines[last], " Morvex stopped");
  EXPECT_TRUE(Spooled("d.txt"));
}

// After a shutdown no stop handler runs, yet the process must not wait on
// the silent server: the post is cut short once the dispatcher returns.
TEST_F(MorvaneHostTest, AShutdownDuringAHangingPostLetsTheProcessEnd) {
  ScriptedReply silent;
  silent.then = ScriptedReply::Then::kHold;
  auto server =
      std::make_unique<ScriptedServer>(std::vector<ScriptedReply>{silent});
  Configure(server->Url("/take"), "\"timer\"=\"1\"\n");
  std::chrono::steady_clock::time_point shutdown_sent;
  Run([&] {
    EXPECT_TRUE(manager_.WaitForReports(kServiceRunning));
    Spool("e.txt", "fifth\n");
    EXPECT_TRUE(server->WaitForAccepted(1, 20s));
    shutdown_sent = std::chrono::steady_clock::now();
    manager_.SendControl(kServiceControlShutdown);
    ExpectRunEndsWithin(10s, server);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - shutdown_sent, 3s);
  const Sequence lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), " Morvex started");
  EXPECT_NE(lines.back(), " Morvex stopped");
  EXPECT_TRUE(Spooled("e.txt"));
}

// The loop keeps running after the stop handler (as it does until the
// dispatcher returns): later ticks neither take a file nor write a line.
TEST_F(MorvaneHostTest, TicksAfterTheStopDoNothing) {
  ScriptedServer server({{kOkReply}});
  Configure(server.Url("/take"), "\"timer\"=\"1\"\n");
  std::thread operator_thread([&] {
    bool flag = true;
    EXPECT_TRUE(service_.OnStart(flag).ok());
    EXPECT_TRUE(service_.OnStop(flag).ok());
    Spool("f.txt", "sixth\n");
    std::this_thread::sleep_for(2500ms);  // two periods and a half
    loop_->Quit();
  });
  loop_->Run();
  operator_thread.join();
  EXPECT_TRUE(Spooled("f.txt"));
  EXPECT_EQ(server.Accepted(), 0u);
  EXPECT_EQ(LogLines(), (Sequence{" Morvex started", " Morvex stopped"}));
}

// An outage and its end are told once each, under the service's name,
// however many files and attempts lie between; the timeout in the registry
// is taken at the start.
TEST_F(MorvaneHostTest, AnOutageAndItsEndAreEachToldOnce) {
  const char kUnavailable[] =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
  ScriptedServer server({{kUnavailable}, {kUnavailable}, {kOkReply}});
  Configure(server.Url("/take"), "\"timer\"=\"1\"\n\"timeout\"=\"5\"\n");
  Spool("a.txt", "first\n");
  Spool("b.txt", "second\n");
  Run([&] {
    EXPECT_TRUE(manager_.WaitForReports(kServiceRunning));
    EXPECT_TRUE(Eventually([&] { return !Spooled("a.txt") && !Spooled("b.txt"); },
                           30s));
    manager_.SendControl(kServiceControlStop);
    EXPECT_TRUE(manager_.WaitForReports(kServiceStopped, 1, 10s));
  });
  const std::string url = server.Url("/take");
  EXPECT_EQ(events_.Entries(),
            (std::vector<testing::EventEntry>{
                {"Morvane",
                 "Uploads to " + url +
                     " are failing: HTTP/1.1 503 Service Unavailable",
                 platform::EventType::kWarning},
                {"Morvane", "Uploads to " + url + " work again",
                 platform::EventType::kInformation}}));
  EXPECT_EQ(server.Accepted(), 4u);
}

}  // namespace
}  // namespace morvane
