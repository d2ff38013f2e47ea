// The service with "Watch" set, under the framework and the recording
// service manager, with a real key of the system's store, a real spool
// folder, the real main loop and a loopback receiver, on both systems: files
// arrive long before the next tick, once each, and only once their writer
// is done; pause, stop and a folder that can't be watched.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
#include "support/scratch_key.h"
#include "support/run_loop.h"
#include "support/scripted_server.h"
#include "support/spool_folder.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace platform;  // service states and control codes
using namespace std::chrono_literals;
using testing::EventEntry;
using testing::Eventually;
using testing::ScriptedServer;
using SteadyClock = std::chrono::steady_clock;

constexpr char kOkReply[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// How many posts each field name got, from the requests the receiver saw.
std::map<std::string, int> PostsByName(const ScriptedServer& server) {
  std::map<std::string, int> posts;
  for (const testing::ConnectionRecord& record : server.Connections()) {
    const std::string marker = "name=\"";
    const std::size_t at = record.received.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t from = at + marker.size();
    ++posts[record.received.substr(from, record.received.find('"', from) - from)];
  }
  return posts;
}

class MorvaneWatchTest : public ::testing::Test {
 protected:
  MorvaneWatchTest() {
    fs::create_directory(dir_.path() + "logs");
    fs::create_directory(dir_.path() + "outside");
    service_.SetConfigurationKey(key_.path());
    application_.CreateService(service_);
    the_service = &service_;
    PrepareServiceMode(application_, service_);
  }
  ~MorvaneWatchTest() override { the_service = nullptr; }

  // `watch` null: the value is missing.
  void Configure(const std::string& url, const char* timer, const char* watch) {
    key_.SetText("path", spool_.Path());
    key_.SetText("script", url);
    key_.SetText("timer", timer);
    key_.SetText("LogPath", dir_.path() + "logs" + spool_.Separator());
    key_.SetText("LogFile", "activity.log");
    if (watch != nullptr) key_.SetText("Watch", watch);
  }

  // Service mode on this thread while `driver` plays the operator, who
  // stops the service at the end.
  void Run(const std::function<void()>& driver) {
    std::thread driver_thread([&] {
      EXPECT_TRUE(manager_.WaitForReports(kServiceRunning));
      driver();
      manager_.SendControl(kServiceControlStop);
    });
    EXPECT_TRUE(application_.Run(manager_).ok());
    driver_thread.join();
  }

  std::string Outside(const std::string& name) const {
    return dir_.path() + "outside" + spool_.Separator() + name;
  }
  void Write(const std::string& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The time until `name` has left the spool folder, or a failure.
  std::chrono::milliseconds TimeToArrive(const std::string& name,
                                         SteadyClock::time_point dropped,
                                         std::chrono::milliseconds limit) {
    if (!Eventually([&] { return !spool_.Has(name); }, limit)) {
      ADD_FAILURE() << name << " still waits after " << limit.count() << " ms";
      return limit;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        SteadyClock::now() - dropped);
  }
  std::string LogText() const {
    return dir_.ReadFile("logs" + std::string(1, spool_.Separator()) +
                         "activity.log");
  }

  testing::TempDir dir_;
  testing::SpoolFolder spool_{dir_};
  testing::ScratchKey key_;
  std::unique_ptr<MainLoop> loop_ = std::make_unique<MainLoop>();
  testing::RecordingEventLog events_;
  testing::RecordingServiceManager manager_;
  ServiceApplication application_{*loop_, events_, "morvane"};
  MorvaneService service_{*loop_};
};

// With a timer of 30 s every file that leaves within a few seconds was
// taken by the watch.
TEST_F(MorvaneWatchTest, FilesClosedOrMovedInArriveLongBeforeTheTick) {
  ScriptedServer server({{kOkReply}});
  Configure(server.Url("/take"), "30", "1");
  std::vector<std::chrono::milliseconds> took;
  Run([&] {
    SteadyClock::time_point dropped = SteadyClock::now();
    spool_.Drop("written.txt", "written\n");
    took.push_back(TimeToArrive("written.txt", dropped, 10s));

    Write(Outside("moved.txt"), "moved\n");
    dropped = SteadyClock::now();
    fs::rename(Outside("moved.txt"), spool_.Path() + "moved.txt");
    took.push_back(TimeToArrive("moved.txt", dropped, 10s));

    spool_.Drop("renamed.part", "renamed\n");
    dropped = SteadyClock::now();
    fs::rename(spool_.Path() + "renamed.part", spool_.Path() + "renamed.txt");
    took.push_back(TimeToArrive("renamed.txt", dropped, 10s));
  });
  for (std::chrono::milliseconds each : took) EXPECT_LT(each, 5s);
  EXPECT_EQ(PostsByName(server),
            (std::map<std::string, int>{
                {"written.txt", 1}, {"moved.txt", 1}, {"renamed.txt", 1}}));
  const std::string log = LogText();
  EXPECT_NE(log.find(" Morvex started\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" written.txt\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" moved.txt\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" renamed.txt\n"), std::string::npos) << log;
  EXPECT_EQ(events_.Entries(), std::vector<EventEntry>{});
}

TEST_F(MorvaneWatchTest, WithoutTheWatchAFileWaitsForTheTick) {
  for (const char* watch : {static_cast<const char*>(nullptr), "", "0"}) {
    SCOPED_TRACE(watch == nullptr ? "Watch missing" : watch);
    ScriptedServer server({{kOkReply}});
    Configure(server.Url("/take"), "3", watch);
    // A run of its own per case; the loop outlives the service.
    MainLoop loop;
    testing::RecordingServiceManager manager;
    ServiceApplication application(loop, events_, "morvane");
    MorvaneService service(loop);
    service.SetConfigurationKey(key_.path());
    application.CreateService(service);
    the_service = &service;
    std::thread driver([&] {
      EXPECT_TRUE(manager.WaitForReports(kServiceRunning));
      spool_.Drop("a.txt", "a\n");
      std::this_thread::sleep_for(1500ms);
      EXPECT_TRUE(spool_.Has("a.txt")) << "taken before the tick";
      EXPECT_TRUE(Eventually([&] { return !spool_.Has("a.txt"); }, 10s));
      manager.SendControl(kServiceControlStop);
    });
    EXPECT_TRUE(application.Run(manager).ok());
    driver.join();
    the_service = &service_;
    EXPECT_EQ(PostsByName(server), (std::map<std::string, int>{{"a.txt", 1}}));
  }
}

TEST_F(MorvaneWatchTest, ABurstArrivesOnceEach) {
  constexpr int kFiles = 300;
  ScriptedServer server({{kOkReply}});
  Configure(server.Url("/take"), "30", "1");
  Run([&] {
    std::thread producer([&] {
      for (int i = 0; i < kFiles; ++i) {
        spool_.Drop("burst" + std::to_string(i) + ".txt",
                    "file " + std::to_string(i) + "\n");
      }
    });
    producer.join();
    EXPECT_TRUE(Eventually(
        [&] { return server.Accepted() >= static_cast<std::size_t>(kFiles); },
        25s));
    EXPECT_TRUE(Eventually([&] { return fs::is_empty(spool_.Path()); }, 5s));
  });
  const std::map<std::string, int> posts = PostsByName(server);
  EXPECT_EQ(posts.size(), static_cast<std::size_t>(kFiles));
  for (const auto& [name, count] : posts) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(server.Accepted(), static_cast<std::size_t>(kFiles));
}

// A writer that keeps its file open: a cycle that comes meanwhile (here for
// another file) keeps it, and its close alone brings it out, without the
// tick.
TEST_F(MorvaneWatchTest, AFileStillBeingWrittenWaitsForItsClose) {
  ScriptedServer server({{kOkReply}});
  Configure(server.Url("/take"), "30", "1");
  Run([&] {
    std::ofstream writer(spool_.Path() + "slow.txt", std::ios::binary);
    writer << "first\n" << std::flush;
    spool_.Drop("other.txt", "other\n");
    EXPECT_TRUE(Eventually([&] { return !spool_.Has("other.txt"); }, 10s));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(spool_.Has("slow.txt"));
    writer << "second\n";
    const SteadyClock::time_point closed = SteadyClock::now();
    writer.close();
    EXPECT_LT(TimeToArrive("slow.txt", closed, 10s), 5s);
  });
  EXPECT_EQ(PostsByName(server),
            (std::map<std::string, int>{{"other.txt", 1}, {"slow.txt", 1}}));
  const std::vector<testing::ConnectionRecord> records = server.Connections();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[1].received.find("first\nsecond\n"), std::string::npos)
      << records[1].received;
}

// A pause changes only the reported state: the watch goes on, also after
// the continue. A stop ends it: a start after it without "Watch" leaves a
// new file for the tick.
TEST_F(MorvaneWatchTest, PauseLeavesTheWatchOnAndAStopEndsIt) {
  ScriptedServer server({{kOkReply}});
  Configure(server.Url("/take"), "30", "1");
  std::chrono::milliseconds paused_took{}, continued_took{};
  Run([&] {
    manager_.SendControl(kServiceControlPause);
    EXPECT_TRUE(manager_.WaitForReports(kServicePaused));
    spool_.Drop("paused.txt", "paused\n");
    paused_took = TimeToArrive("paused.txt", SteadyClock::now(), 10s);
    manager_.SendControl(kServiceControlContinue);
    EXPECT_TRUE(manager_.WaitForReports(kServiceRunning, 2));
    spool_.Drop("continued.txt", "continued\n");
    continued_took = TimeToArrive("continued.txt", SteadyClock::now(), 10s);
  });
  EXPECT_LT(paused_took, 5s);
  EXPECT_LT(continued_took, 5s);
  key_.SetText("Watch", "0");
  std::thread operator_thread([&] {
    bool flag = true;
    EXPECT_TRUE(service_.OnStart(flag).ok());
    spool_.Drop("restarted.txt", "restarted\n");
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(service_.OnStop(flag).ok());
    loop_->Quit();
  });
  testing::RunLoopFor(*loop_, 20s);
  operator_thread.join();
  EXPECT_TRUE(spool_.Has("restarted.txt")) << "the stopped watch took it";
  EXPECT_EQ(PostsByName(server),
            (std::map<std::string, int>{{"paused.txt", 1},
                                        {"continued.txt", 1}}));
}

TEST_F(MorvaneWatchTest, AMissingSpoolFolderIsOneWarningAndTheTimerGoesOn) {
  ScriptedServer server({{kOkReply}});
  Configure(server.Url("/take"), "1", "1");
  fs::remove_all(spool_.Path());
  Run([&] {
    fs::create_directory(spool_.Path());
    spool_.Drop("late.txt", "late\n");
    // The tick takes it, a second or two later.
    EXPECT_TRUE(Eventually([&] { return !spool_.Has("late.txt"); }, 10s));
  });
  EXPECT_EQ(events_.Entries(),
            (std::vector<EventEntry>{{"Morvane",
                                      "Spool folder " + spool_.Path() +
                                          " does not exist",
                                      EventType::kWarning}}));
  EXPECT_EQ(PostsByName(server), (std::map<std::string, int>{{"late.txt", 1}}));
}

TEST_F(MorvaneWatchTest, AWatchValueOtherThanZeroOrOneFailsTheStart) {
  for (const char* watch : {"2", "yes", " 1", "1 "}) {
    Configure("http://127.0.0.1:9/", "30", watch);
    bool started = true;
    EXPECT_EQ(service_.OnStart(started).message(),
              std::string("'") + watch + "' is not a valid value for 'Watch' (0 or 1)");
  }
}

}  // namespace
}  // namespace morvane
