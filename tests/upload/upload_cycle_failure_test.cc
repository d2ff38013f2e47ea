// How the upload cycle meets failing receivers and refused files, against
// loopback servers, a real spool folder and a real log, with ticks whose
// time a test sets. Runs on both systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
constexpr char kTooLarge[] =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n";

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
// nothing, and the waits double from the timer period. Each attempt takes a
// file that has not failed yet. The fifth attempt finds the receiver back:
// the file that never failed goes first, then the failed ones, the least
// recently failed first, and every file goes out once.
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
  std::vector<std::string> failed;
  for (std::size_t i = 0; i < 4; ++i) {
    failed.push_back(PostedName(connections[i].received));
  }
  std::vector<std::string> sent;
  for (std::size_t i = 4; i < connections.size(); ++i) {
    sent.push_back(PostedName(connections[i].received));
  }
  // Four different files failed; the fifth went first once the receiver
  // was back, then the others in the order they had failed.
  std::vector<std::string> distinct = failed;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()), failed);
  for (const std::string& name : files) EXPECT_FALSE(InSpool(name)) << name;
  // Three lines per failed attempt, then a sent line per file.
  std::string expected;
  for (const std::string& name : failed) {
    expected += ErrorLines(name, "HTTP/1.1 503 Service Unavailable");
  }
  for (const std::string& name : sent) expected += Line(" " + name);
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
    return ScriptedReply{PostedName(request) == "bad.txt" ? kTooLarge : kOk};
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
  EXPECT_NE(
      LogText().find(ErrorLines("bad.txt", "HTTP/1.1 413 Payload Too Large")),
      std::string::npos);
  EXPECT_TRUE(events_.empty());
}

TEST_F(UploadCycleFailureTest, RejectedPathTakesRefusedFiles) {
  static const struct {
    const char* what;
    const char* setting;  // below the test's folder
    bool folder_exists;
    bool name_taken;
    const char* moved_as;  // null: the file stays
    bool move_fails;       // the lines and an event say why
  } cases[] = {
      {"free name", "rejected/", true, false, "bad.txt", false},
      {"without its final separator", "rejected", true, false, "bad.txt",
       false},
      {"name taken", "rejected/", true, true, "bad.txt.1", false},
      {"no such folder", "rejected/", false, false, nullptr, true},
      // Inside the spool folder each moved file would be posted again: the
      // folder is not used and the file stays and backs off.
      {"inside the spool folder", "spool/rejected", true, false, nullptr,
       false},
      {"the spool folder itself", "spool", true, false, nullptr, false},
  };
  ScriptedServer server([](const std::string& request) {
    return ScriptedReply{PostedName(request) == "bad.txt" ? kTooLarge : kOk};
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    fs::create_directory(dir.path() + "spool");
    const std::string folder =
        std::string(c.setting).rfind("spool", 0) == 0 ? "spool/rejected"
                                                      : "rejected";
    if (c.folder_exists) fs::create_directory(dir.path() + folder);
    if (c.name_taken) dir.WriteFile("rejected/bad.txt", "earlier");
    dir.WriteFile("spool/bad.txt", "refused text");
    dir.WriteFile("spool/good.txt", "taken text");
    ActivityLog log(clock_);
    log.Open(dir.path(), "svc.txt");
    UploadCycle cycle(log, client_, clock_, [this] { return now_; });
    std::vector<std::string> warnings;
    cycle.SetEventHandler([&](platform::EventType, const std::string& text) {
      warnings.push_back(text);
    });
    cycle.Arm();
    Configuration settings;
    settings.spool_path = dir.path() + "spool/";
    settings.script_url = server.Url("/in");
    settings.rejected_path = dir.path() + c.setting;
    testing::RunCycleWith(cycle, settings, kPeriod);

    EXPECT_FALSE(dir.Exists("spool/good.txt"));
    const std::string log_text = dir.ReadFile("svc.txt");
    const std::string refused = "HTTP/1.1 413 Payload Too Large";
    if (c.moved_as) {
      EXPECT_FALSE(dir.Exists("spool/bad.txt"));
      EXPECT_EQ(dir.ReadFile(std::string("rejected/") + c.moved_as),
                "refused text");
      EXPECT_NE(log_text.find(ErrorLines("bad.txt", refused, "moved")),
                std::string::npos)
          << log_text;
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_TRUE(dir.Exists("spool/bad.txt"));
      const std::string reason =
          "\nThe file can not be moved to " + dir.path() + "rejected/: ";
      const std::string lines =
          Line(" ERROR occured with file bad.txt, file not sent and kept") +
          Line(" error message is: can not add post data for file bad.txt\n" +
               refused + (c.move_fails ? reason : "\n"));
      EXPECT_NE(log_text.find(lines.substr(0, lines.size() - 1)),
                std::string::npos)
          << log_text;
      ASSERT_EQ(warnings.size(), c.move_fails ? 1u : 0u);
      if (c.move_fails) {
        EXPECT_EQ(warnings[0].rfind("Refused files can not be moved to " +
                                        dir.path() + "rejected/: ",
                                    0),
                  0u)
            << warnings[0];
      }
      // It backs off like any refused file, and nothing lands in the
      // spool folder under a new name.
      const std::size_t before = server.Accepted();
      testing::RunCycleWith(cycle, settings, kPeriod);
      EXPECT_EQ(server.Accepted(), before);
      EXPECT_FALSE(dir.Exists("spool/rejectedbad.txt"));
    }
    if (c.name_taken) {
      EXPECT_EQ(dir.ReadFile("rejected/bad.txt"), "earlier");
    }
  }
}

// One file the receiver can't take never holds the others back. The file
// is alone at the first tick, so its failure looks like the receiver's;
// then three more files come. They go out at the next attempt, ahead of
// it; its failure then counts as its own, and it backs off by itself with
// no further event.
TEST_F(UploadCycleFailureTest, APoisonFileNeverStallsTheOthers) {
  static const struct {
    const char* what;
    const char* reply;  // for the poison file
    bool rejected;      // a rejected folder is set
    const char* moved_as;  // where the poison file ends, if moved
  } cases[] = {
      {"500", kUnavailable, false, nullptr},
      {"404 with a rejected folder", kNotFound, true, "bad.txt"},
      {"a redirect",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /elsewhere\r\n"
       "Content-Length: 0\r\n\r\n",
       true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    fs::create_directory(dir.path() + "spool");
    fs::create_directory(dir.path() + "rejected");
    ActivityLog log(clock_);
    log.Open(dir.path(), "svc.txt");
    std::chrono::steady_clock::time_point now;
    UploadCycle cycle(log, client_, clock_, [&now] { return now; });
    std::vector<std::pair<platform::EventType, std::string>> events;
    cycle.SetEventHandler([&](platform::EventType type, const std::string& text) {
      events.emplace_back(type, text);
    });
    cycle.Arm();
    ScriptedServer server([&c](const std::string& request) {
      return ScriptedReply{PostedName(request) == "bad.txt" ? c.reply : kOk};
    });
    Configuration settings;
    settings.spool_path = dir.path() + "spool/";
    settings.script_url = server.Url("/in");
    if (c.rejected) settings.rejected_path = dir.path() + "rejected/";

    dir.WriteFile("spool/bad.txt", "poison");
    std::map<std::string, std::vector<int>> posted_at;
    for (int tick = 0; tick <= 40; ++tick) {
      if (tick == 1) {
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
          dir.WriteFile(std::string("spool/") + name, name);
        }
      }
      now = std::chrono::steady_clock::time_point() + std::chrono::hours(1) +
            std::chrono::seconds(tick);
      const std::size_t before = server.Accepted();
      testing::RunCycleWith(cycle, settings, kPeriod);
      const std::vector<testing::ConnectionRecord> connections =
          server.Connections();
      for (std::size_t i = before; i < connections.size(); ++i) {
        posted_at[PostedName(connections[i].received)].push_back(tick);
      }
    }
    // The others go out at the first attempt after the first backoff.
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      EXPECT_EQ(posted_at[name], std::vector<int>{2}) << name;
      EXPECT_FALSE(dir.Exists(std::string("spool/") + name)) << name;
    }
    if (c.moved_as) {
      EXPECT_EQ(posted_at["bad.txt"], (std::vector<int>{0, 2}));
      EXPECT_EQ(dir.ReadFile(std::string("rejected/") + c.moved_as), "poison");
    } else {
      // Its own backoff runs from its answer: 2 s, 4 s, 8 s, 16 s.
      EXPECT_EQ(posted_at["bad.txt"], (std::vector<int>{0, 2, 4, 8, 16, 32}));
      EXPECT_TRUE(dir.Exists("spool/bad.txt"));
    }
    // One warning when the first post failed, one note when posts went out
    // again; nothing more, however often the poison file fails.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, platform::EventType::kWarning);
    EXPECT_EQ(events[1].first, platform::EventType::kInformation);
  }
}

// A receiver that answers 404 to everything, or redirects everything, is
// failing as a whole: one file per attempt, cycles back off, one event,
// and nothing is moved to the rejected folder.
TEST_F(UploadCycleFailureTest, AReceiverRefusingEverythingMovesNothing) {
  static const struct {
    const char* what;
    const char* reply;
    const char* event;  // after "are failing: "
  } cases[] = {
      {"404", kNotFound, "HTTP/1.1 404 Not Found"},
      {"401", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 401 Unauthorized"},
      {"307 to https",
       "HTTP/1.1 307 Temporary Redirect\r\nLocation: https://srv/in\r\n"
       "Content-Length: 0\r\n\r\n",
       "HTTP/1.1 307 Temporary Redirect (the receiver points to "
       "https://srv/in)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    fs::create_directory(dir.path() + "spool");
    fs::create_directory(dir.path() + "rejected");
    for (int i = 0; i < 20; ++i) {
      dir.WriteFile("spool/f" + std::to_string(i) + ".txt", "text");
    }
    ActivityLog log(clock_);
    log.Open(dir.path(), "svc.txt");
    std::chrono::steady_clock::time_point now;
    UploadCycle cycle(log, client_, clock_, [&now] { return now; });
    std::vector<std::string> events;
    cycle.SetEventHandler([&](platform::EventType, const std::string& text) {
      events.push_back(text);
    });
    cycle.Arm();
    ScriptedServer server([&c](const std::string&) {
      return ScriptedReply{c.reply};
    });
    Configuration settings;
    settings.spool_path = dir.path() + "spool/";
    settings.script_url = server.Url("/in");
    settings.rejected_path = dir.path() + "rejected/";
    for (int tick = 0; tick <= 20; ++tick) {
      now = std::chrono::steady_clock::time_point() + std::chrono::hours(1) +
            std::chrono::seconds(tick);
      testing::RunCycleWith(cycle, settings, kPeriod);
    }
    EXPECT_EQ(server.Accepted(), 4u);  // at 0, 2, 6 and 14 s
    EXPECT_TRUE(fs::is_empty(dir.path() + "rejected"));
    EXPECT_EQ(events, std::vector<std::string>{"Uploads to " +
                                               server.Url("/in") +
                                               " are failing: " + c.event});
  }
}

// A file's own backoff runs from its answer, not from the cycle's start: a
// refusal that takes 0.8 s to come, at a 1 s period, is tried again about
// 2 s after it came (at the tick of 3 s), not at the tick of 2 s.
TEST_F(UploadCycleFailureTest, AFilesOwnBackoffRunsFromItsAnswer) {
  testing::TempDir dir;
  fs::create_directory(dir.path() + "spool");
  dir.WriteFile("spool/bad.txt", "refused text");
  ActivityLog log(clock_);
  log.Open(dir.path(), "svc.txt");
  // Milliseconds past an hour; the receiver moves it on as it answers.
  std::atomic<std::int64_t> now_ms{0};
  UploadCycle cycle(log, client_, clock_, [&now_ms] {
    return std::chrono::steady_clock::time_point() + std::chrono::hours(1) +
           std::chrono::milliseconds(now_ms.load());
  });
  cycle.Arm();
  ScriptedServer server([&now_ms](const std::string&) {
    now_ms += 800;
    return ScriptedReply{kTooLarge};
  });
  Configuration settings;
  settings.spool_path = dir.path() + "spool/";
  settings.script_url = server.Url("/in");
  std::vector<int> posted_at;
  for (int tick = 0; tick <= 4; ++tick) {
    now_ms = tick * 1000;
    const std::size_t before = server.Accepted();
    testing::RunCycleWith(cycle, settings, kPeriod);
    if (server.Accepted() != before) posted_at.push_back(tick);
  }
  EXPECT_EQ(posted_at, (std::vector<int>{0, 3}));
}

}  // namespace
}  // namespace morvane
