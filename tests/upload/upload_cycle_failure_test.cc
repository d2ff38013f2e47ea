// How the upload cycle meets failing receivers and refused files, against
// loopback servers, a real spool folder and a real log, with ticks whose
// time a test sets. Runs on both systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/upload_cycle_fixture.h"
#include "upload/upload_cycle.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScriptedReply;
using testing::ScriptedServer;

constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
constexpr char kUnavailable[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
constexpr char kNotFound[] =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// The name of the one field a request carries.
std::string PostedName(const std::string& request) {
  const std::string marker = "name=\"";
  std::size_t at = request.find(marker);
  if (at == std::string::npos) return "<none>";
  at += marker.size();
  return request.substr(at, request.find('"', at) - at);
}

class UploadCycleFailureTest : public testing::UploadCycleFixture {
 protected:
  static constexpr auto kPeriod = 1000ms;

  void SetUp() override {
    UploadCycleFixture::SetUp();
    period_ = kPeriod;
  }

  void Drop(const std::string& name) { spool_.Drop(name, "text of " + name); }
  // The three lines of a file whose post failed with `message`.
  static std::string ErrorLines(const std::string& name,
                                const std::string& message,
                                const std::string& fate = "kept") {
    return UploadCycleFixture::ErrorLines(
        name, "can not add post data for file " + name + "\n" + message, -1,
        fate);
  }
};

// Four attempts meet a receiver that answers 503; the ticks between them do
// nothing, and the waits double from the timer period. The fifth attempt
// finds it back, and every file goes out once.
TEST_F(UploadCycleFailureTest, AnOutageTriesOneFilePerAttemptAndBacksOff) {
  ScriptedServer server(
      {{kUnavailable}, {kUnavailable}, {kUnavailable}, {kUnavailable}, {kOk}});
  const std::vector<std::string> files = {"a.txt", "b.txt", "c.txt", "d.txt",
                                          "e.txt"};
  for (const std::string& name : files) Drop(name);

  std::vector<int> attempts;  // the ticks that made a connection
  for (int tick = 0; tick <= 40; ++tick) {
    const std::size_t before = server.Accepted();
    TickAt(tick, server.Url("/in"));
    if (server.Accepted() != before) attempts.push_back(tick);
  }
  EXPECT_EQ(attempts, (std::vector<int>{0, 2, 6, 14, 30}));

  const std::vector<testing::ConnectionRecord> connections =
      server.Connections();
  ASSERT_EQ(connections.size(), 4u + files.size());
  std::map<std::string, int> posted_ok;
  for (std::size_t i = 4; i < connections.size(); ++i) {
    ++posted_ok[PostedName(connections[i].received)];
  }
  for (const std::string& name : files) {
    EXPECT_EQ(posted_ok[name], 1) << name;
    EXPECT_FALSE(InSpool(name)) << name;
  }
  // Three lines per failed attempt, all for one file, then a sent line
  // per file.
  const std::string failed = PostedName(connections[0].received);
  std::string expected;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(PostedName(connections[i].received), failed);
    expected += ErrorLines(failed, "HTTP/1.1 503 Service Unavailable");
  }
  for (std::size_t i = 4; i < connections.size(); ++i) {
    expected += Line(" " + PostedName(connections[i].received));
  }
  EXPECT_EQ(LogText(), expected);

  const std::string url = server.Url("/in");
  EXPECT_EQ(events_, (std::vector<std::pair<platform::EventType, std::string>>{
                         {platform::EventType::kWarning,
                          "Uploads to " + url +
                              " are failing: HTTP/1.1 503 Service Unavailable"},
                         {platform::EventType::kInformation,
                          "Uploads to " + url + " work again"}}));
}

TEST_F(UploadCycleFailureTest, TheFailingEventShowsNoPasswordAndOneLine) {
  Drop("a.txt");
  // Nothing listens on a port once its listener is gone: a refusal.
  std::string port;
  {
    ScriptedServer gone({{kOk}});
    port = std::to_string(gone.port());
  }
  const std::string url = "http://user:secret@127.0.0.1:" + port + "/in";
  TickAt(0, url);
  TickAt(2, url);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first, platform::EventType::kWarning);
  EXPECT_EQ(events_[0].second,
            "Uploads to http://127.0.0.1:" + port +
                "/in are failing: Socket Error # 10061 Connection refused.");
  EXPECT_TRUE(InSpool("a.txt"));
}

// A refused file waits twice as long after each refusal, while the files
// that the receiver takes go out at every tick.
TEST_F(UploadCycleFailureTest, ARefusedFileBacksOffWhileOthersGoOut) {
  ScriptedServer server([](const std::string& request) {
    return ScriptedReply{PostedName(request) == "bad.txt" ? kNotFound : kOk};
  });
  Drop("bad.txt");
  std::vector<int> refused_at;
  for (int tick = 0; tick <= 14; ++tick) {
    const std::string fresh = "new" + std::to_string(tick) + ".txt";
    Drop(fresh);
    const std::size_t before = server.Accepted();
    TickAt(tick, server.Url("/in"));
    std::vector<testing::ConnectionRecord> connections = server.Connections();
    int fresh_posts = 0;
    for (std::size_t i = before; i < connections.size(); ++i) {
      const std::string name = PostedName(connections[i].received);
      if (name == "bad.txt") refused_at.push_back(tick);
      if (name == fresh) ++fresh_posts;
    }
    EXPECT_EQ(fresh_posts, 1) << "tick " << tick;
    EXPECT_FALSE(InSpool(fresh)) << "tick " << tick;
  }
  EXPECT_EQ(refused_at, (std::vector<int>{0, 2, 6, 14}));
  EXPECT_TRUE(InSpool("bad.txt"));
  EXPECT_NE(LogText().find(ErrorLines("bad.txt", "HTTP/1.1 404 Not Found")),
            std::string::npos);
  EXPECT_TRUE(events_.empty());
}

TEST_F(UploadCycleFailureTest, RejectedPathTakesRefusedFiles) {
  static const struct {
    const char* what;
    bool folder_exists;
    bool name_taken;
    const char* moved_as;  // null: the move fails and the file stays
  } cases[] = {
      {"free name", true, false, "bad.txt"},
      {"name taken", true, true, "bad.txt.1"},
      {"no such folder", false, false, nullptr},
  };
  ScriptedServer server([](const std::string& request) {
    return ScriptedReply{PostedName(request) == "bad.txt" ? kNotFound : kOk};
  });
  for (const auto& c : cases) {
    testing::TempDir dir;
    fs::create_directory(dir.path() + "spool");
    if (c.folder_exists) fs::create_directory(dir.path() + "rejected");
    if (c.name_taken) dir.WriteFile("rejected/bad.txt", "earlier");
    dir.WriteFile("spool/bad.txt", "refused text");
    dir.WriteFile("spool/good.txt", "taken text");
    ActivityLog log(clock_);
    log.Open(dir.path(), "svc.txt");
    UploadCycle cycle(log, client_, clock_, [this] { return now_; });
    cycle.Arm();
    Configuration settings;
    settings.spool_path = dir.path() + "spool/";
    settings.script_url = server.Url("/in");
    settings.rejected_path = dir.path() + "rejected/";
    testing::RunCycleWith(cycle, settings, kPeriod);

    EXPECT_FALSE(dir.Exists("spool/good.txt")) << c.what;
    const std::string log_text = dir.ReadFile("svc.txt");
    if (c.moved_as) {
      EXPECT_FALSE(dir.Exists("spool/bad.txt")) << c.what;
      EXPECT_EQ(dir.ReadFile(std::string("rejected/") + c.moved_as),
                "refused text")
          << c.what;
      EXPECT_NE(log_text.find(
                    ErrorLines("bad.txt", "HTTP/1.1 404 Not Found", "moved")),
                std::string::npos)
          << c.what << "\n"
          << log_text;
    } else {
      EXPECT_TRUE(dir.Exists("spool/bad.txt")) << c.what;
      EXPECT_NE(log_text.find(ErrorLines("bad.txt", "HTTP/1.1 404 Not Found")),
                std::string::npos)
          << c.what << "\n"
          << log_text;
      // It backs off like any refused file.
      const std::size_t before = server.Accepted();
      testing::RunCycleWith(cycle, settings, kPeriod);
      EXPECT_EQ(server.Accepted(), before) << c.what;
    }
    if (c.name_taken) {
      EXPECT_EQ(dir.ReadFile("rejected/bad.txt"), "earlier") << c.what;
    }
  }
}

}  // namespace
}  // namespace morvane
