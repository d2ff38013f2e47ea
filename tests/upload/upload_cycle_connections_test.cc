// The upload cycle over kept connections and with several posts at once,
// against loopback receivers, a real spool folder and a real log. Runs on
// both systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/spool_files.h"
#include "support/concurrent_server.h"
#include "support/scripted_server.h"
#include "support/tls_servers.h"
#include "support/upload_cycle_fixture.h"
#include "upload/upload_cycle.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing::ConcurrentServer;
using testing::ScriptedReply;
using testing::ScriptedServer;
using Then = ScriptedReply::Then;

constexpr char kKeptOk[] =
    "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok";
constexpr char kKeptUnavailable[] =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: keep-alive\r\n"
    "Content-Length: 0\r\n\r\n";
constexpr char kKeptTooLarge[] =
    "HTTP/1.1 413 Payload Too Large\r\nConnection: keep-alive\r\n"
    "Content-Length: 0\r\n\r\n";

// The name of the one field a request carries.
std::string PostedName(const std::string& request) {
  const std::string marker = "name=\"";
  std::size_t at = request.find(marker);
  if (at == std::string::npos) return "<none>";
  at += marker.size();
  return request.substr(at, request.find('"', at) - at);
}

// The value of the one field a request carries.
std::string PostedText(const std::string& request) {
  const std::size_t head_end = request.find("\r\n\r\n");
  const std::size_t begin = request.find("\r\n\r\n", head_end + 4);
  const std::size_t end = request.rfind("\r\n\r\n--");
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    return "<no field>";
  }
  return request.substr(begin + 4, end - begin - 4);
}

// The connection of each request the fixture's "kept" TLS server took so
// far, from the first field of its notes.
std::vector<int> KeptConnections() {
  std::ifstream file(testing::TlsServersFolder() + "kept-log");
  std::vector<int> connections;
  int connection, request, resumed;
  while (file >> connection >> request >> resumed) {
    connections.push_back(connection);
  }
  return connections;
}

class UploadCycleConnectionsTest : public testing::UploadCycleFixture {
 protected:
  // `count` files f00.txt, f01.txt, ..., each with a text of its own.
  void DropFiles(int count) {
    for (int i = 0; i < count; ++i) Drop(Name(i), "text of " + Name(i) + "\n");
  }
  static std::string Name(int i) {
    return std::string("f") + (i < 10 ? "0" : "") + std::to_string(i) + ".txt";
  }
  // The files in the order a cycle takes them when none failed before.
  std::vector<std::string> Listed() const {
    Result<std::vector<std::string>> listed =
        platform::ListSpoolFiles(Spool() + "*.txt");
    return listed.ok() ? listed.value() : std::vector<std::string>();
  }
  // The three lines of a file whose post failed with `message`.
  static std::string FailedLines(const std::string& name,
                                 const std::string& message) {
    return ErrorLines(
        name, "can not add post data for file " + name + "\n" + message, -1);
  }
  // Whether `log` is every block of `blocks` once, in any order, each
  // whole.
  static bool IsMadeOfBlocks(std::string_view log,
                             std::map<std::string, std::string> blocks) {
    while (!log.empty()) {
      auto whole = std::find_if(blocks.begin(), blocks.end(), [&](auto& b) {
        return log.substr(0, b.second.size()) == b.second;
      });
      if (whole == blocks.end()) return false;
      log.remove_prefix(whole->second.size());
      blocks.erase(whole);
    }
    return blocks.empty();
  }
  // Runs one cycle on a thread of its own, as the main loop would.
  std::thread CycleInThread(const std::string& url) {
    Configuration settings = settings_;
    settings.script_url = url;
    const auto period = period_;
    return std::thread([this, settings, period] {
      testing::RunCycleWith(cycle_, settings, period);
    });
  }
};

// With KeepAlive on, the connection the first answer kept carries every
// other post of the cycle; with it off, each file has a connection of its
// own. The log is the same either way.
TEST_F(UploadCycleConnectionsTest, OneKeptConnectionCarriesEveryPost) {
  for (const bool keep_alive : {true, false}) {
    SCOPED_TRACE(keep_alive ? "KeepAlive 1" : "KeepAlive 0");
    ScriptedServer server({{kKeptOk, std::string::npos, Then::kKeep}});
    DropFiles(3);
    const std::vector<std::string> listed = Listed();
    settings_.keep_alive = keep_alive;
    RunCycle(server.Url("/in"));
    const auto connections = server.Connections();
    std::vector<std::string> posted;
    for (const auto& connection : connections) {
      const std::string& bytes = connection.received;
      for (std::size_t at = 0;
           (at = bytes.find("name=\"", at)) != std::string::npos; ++at) {
        posted.push_back(PostedName(bytes.substr(at)));
      }
    }
    ASSERT_EQ(posted, listed);
    if (keep_alive) {
      ASSERT_EQ(connections.size(), 1u);
      EXPECT_EQ(connections[0].requests, 3u);
    } else {
      EXPECT_EQ(connections.size(), 3u);
    }
    EXPECT_EQ(LogText(), Line(" " + posted[0]) + Line(" " + posted[1]) +
                             Line(" " + posted[2]));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(InSpool(Name(i)));
    // A restart closes the kept connection.
    client_.Disconnect();
    log_.Close();
    std::filesystem::remove(dir_.path() + "svc.txt");
    log_.Open(dir_.path(), "svc.txt");
  }
}

// The receiver closes the connection it kept from the last cycle just as
// the next post goes out on it, without a byte of an answer: the post goes
// once more on a new connection, and the log shows nothing of it. A
// streamed file is read again from its start for that.
TEST_F(UploadCycleConnectionsTest, AKeptConnectionTheReceiverDroppedCostsNoLine) {
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "held");
    cycle_.SetLargestHeldFile(streamed ? 4 : kLargestHeldFile);
    ScriptedServer server({{kKeptOk, std::string::npos, Then::kKeep},
                           {"", std::string::npos, Then::kClose},
                           {kKeptOk, std::string::npos, Then::kKeep}});
    Drop("a.txt", "first\r\n");
    RunCycle(server.Url("/in"));
    Drop("b.txt", "second line\r\nthird line\r\n");
    RunCycle(server.Url("/in"));
    EXPECT_EQ(LogText(), Line(" a.txt") + Line(" b.txt"));
    EXPECT_FALSE(InSpool("a.txt"));
    EXPECT_FALSE(InSpool("b.txt"));
    ASSERT_TRUE(server.WaitForClientClose(0, 10s));
    const auto connections = server.Connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].requests, 2u);
    EXPECT_EQ(connections[1].requests, 1u);
    EXPECT_EQ(PostedText(connections[1].received),
              "second line\nthird line\n");
    // Both copies are the same request.
    const std::string& first = connections[0].received;
    const std::size_t second_start = first.find("POST ", 1);
    ASSERT_NE(second_start, std::string::npos);
    EXPECT_EQ(first.substr(second_start), connections[1].received);
    client_.Disconnect();
    log_.Close();
    std::filesystem::remove(dir_.path() + "svc.txt");
    log_.Open(dir_.path(), "svc.txt");
  }
}

// A kept connection waits for the next tick only when it is near; a
// receiver in trouble gets no connection held open either.
TEST_F(UploadCycleConnectionsTest, KeptConnectionsCloseWhenTheNextTickIsFar) {
  static const struct {
    std::chrono::milliseconds period;
    const char* answer;
    bool kept;
  } cases[] = {
      {UploadCycle::kLongestIdleConnection, kKeptOk, true},
      {UploadCycle::kLongestIdleConnection + 1ms, kKeptOk, false},
      {1000ms, kKeptUnavailable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.period.count()) + " ms, " + c.answer);
    ScriptedServer server({{c.answer, std::string::npos, Then::kKeep}});
    Restart();
    period_ = c.period;
    Drop("a.txt", "x");
    RunCycle(server.Url("/in"));
    if (c.kept) {
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(server.Connections().at(0).client_closed);
    } else {
      EXPECT_TRUE(server.WaitForClientClose(0, 10s));
    }
    client_.Disconnect();
    std::filesystem::remove(Spool() + "a.txt");
  }
}

// Up to Connections posts are under way at once, each on a connection of
// its own, started in the cycle's order; the connections are kept for the
// files after them. Files too large to hold are streamed as usual.
TEST_F(UploadCycleConnectionsTest, UpToConnectionsPostsRunAtOnceInOrder) {
  ConcurrentServer server;
  server.Hold(true);
  DropFiles(10);
  cycle_.SetLargestHeldFile(16);
  Drop(Name(3), std::string(5000, 'x') + "\r\n");  // streamed
  settings_.connections = 4;
  const std::vector<std::string> listed = Listed();
  std::thread tick = CycleInThread(server.Url("/in"));
  const bool four_held = server.WaitForHeld(4, 10s);
  std::this_thread::sleep_for(300ms);  // a fifth would come by now
  const auto first = server.Requests();
  server.Release();
  tick.join();
  ASSERT_TRUE(four_held);
  ASSERT_EQ(first.size(), 4u);
  std::set<std::string> first_names;
  for (const auto& request : first) {
    first_names.insert(PostedName(request.bytes));
  }
  EXPECT_EQ(first_names,
            std::set<std::string>(listed.begin(), listed.begin() + 4));
  EXPECT_EQ(server.MostHeld(), 4u);
  EXPECT_EQ(server.Accepted(), 4u);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 10u);
  std::set<std::string> sent;
  for (const auto& request : requests) {
    const std::string name = PostedName(request.bytes);
    sent.insert(name);
    EXPECT_EQ(PostedText(request.bytes),
              name == Name(3) ? std::string(5000, 'x') + "\n"
                              : "text of " + name + "\n");
  }
  EXPECT_EQ(sent.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(InSpool(Name(i))) << i;
  const std::string log = LogText();
  for (int i = 0; i < 10; ++i) {
    EXPECT_NE(log.find(Line(" " + Name(i))), std::string::npos) << i;
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 10);
}

// Posts that end at any moment, some refused: each refused file's three
// lines stay together in the log, and every file has its lines once.
TEST_F(UploadCycleConnectionsTest, EachFilesLinesStayTogether) {
  ConcurrentServer server;
  server.SetAnswers([](const std::string& request) {
    const std::string name = PostedName(request);
    const int number = std::stoi(name.substr(1, 2));
    return number % 3 == 0 ? std::string(kKeptTooLarge)
                           : std::string(kKeptOk);
  });
  DropFiles(24);
  settings_.connections = 8;
  RunCycle(server.Url("/in"));
  std::map<std::string, std::string> blocks;
  for (int i = 0; i < 24; ++i) {
    blocks[Name(i)] =
        i % 3 == 0 ? FailedLines(Name(i), "HTTP/1.1 413 Payload Too Large")
                   : Line(" " + Name(i));
  }
  EXPECT_TRUE(IsMadeOfBlocks(LogText(), blocks)) << LogText();
  EXPECT_LE(server.Accepted(), 8u);
}

// A receiver that fails takes every post under way: they end and are
// settled, no further file starts, and the outage's wait doubles once for
// the cycle. While it lasts, each attempt is one post; once one gets
// through, the cycle goes on with all its connections.
TEST_F(UploadCycleConnectionsTest, AFailingReceiverStartsNoFurtherFile) {
  period_ = 1000ms;
  ConcurrentServer server(kKeptUnavailable);
  DropFiles(8);
  settings_.connections = 4;
  server.Hold(true);
  now_ = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  std::thread tick = CycleInThread(server.Url("/in"));
  const bool four_held = server.WaitForHeld(4, 10s);
  server.Release();
  tick.join();
  ASSERT_TRUE(four_held);
  const auto requests = server.Requests();
  EXPECT_EQ(requests.size(), 4u);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(InSpool(Name(i))) << i;
  std::map<std::string, std::string> blocks;
  for (const auto& request : requests) {
    const std::string name = PostedName(request.bytes);
    blocks[name] = FailedLines(name, "HTTP/1.1 503 Service Unavailable");
  }
  EXPECT_TRUE(IsMadeOfBlocks(LogText(), blocks)) << LogText();
  const std::string url = server.Url("/in");
  const std::pair<platform::EventType, std::string> failing = {
      platform::EventType::kWarning,
      "Uploads to " + url + " are failing: HTTP/1.1 503 Service Unavailable"};
  EXPECT_EQ(events_, (std::vector<Event>{failing}));

  // The wait doubled once: the next attempt is two periods on, with one
  // post, then four periods after that.
  std::vector<int> attempts;
  for (int tick_at = 1; tick_at <= 6; ++tick_at) {
    const std::size_t before = server.Requests().size();
    if (tick_at == 6) server.SetAnswer(kKeptOk);
    TickAt(tick_at, url);
    const std::size_t posts = server.Requests().size() - before;
    if (posts > 0) attempts.push_back(tick_at);
    if (tick_at == 2) {
      EXPECT_EQ(posts, 1u);
    }
  }
  EXPECT_EQ(attempts, (std::vector<int>{2, 6}));
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(InSpool(Name(i))) << i;
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1], (Event{platform::EventType::kInformation,
                               "Uploads to " + url + " work again"}));
}

// A stop while every post hangs ends them all at once, writes each file's
// lines, starts no further file and keeps every file.
TEST_F(UploadCycleConnectionsTest, AStopEndsEveryHangingPostAndKeepsTheFiles) {
  ConcurrentServer server;
  server.Hold(true);
  DropFiles(6);
  settings_.connections = 4;
  std::thread tick = CycleInThread(server.Url("/in"));
  const bool four_held = server.WaitForHeld(4, 10s);
  const auto asked = std::chrono::steady_clock::now();
  cycle_.RequestStop();
  const auto stopped_after = std::chrono::steady_clock::now() - asked;
  tick.join();
  ASSERT_TRUE(four_held);
  EXPECT_LT(stopped_after, 5s);
  const auto requests = server.Requests();
  EXPECT_EQ(requests.size(), 4u);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(InSpool(Name(i))) << i;
  std::map<std::string, std::string> blocks;
  for (const auto& request : requests) {
    const std::string name = PostedName(request.bytes);
    blocks[name] = FailedLines(
        name, "Socket Error # 10053\r\nSoftware caused connection abort.");
  }
  EXPECT_TRUE(IsMadeOfBlocks(LogText(), blocks)) << LogText();
  EXPECT_TRUE(events_.empty());
  // A tick after the stop does nothing.
  RunCycle(server.Url("/in"));
  EXPECT_EQ(server.Requests().size(), 4u);
  server.Release();
}

// https with several posts at once: each worker's TLS connection is its
// own, every file goes out, and the connections are kept for the next.
TEST_F(UploadCycleConnectionsTest, HttpsPostsRunAtOnceToo) {
  const std::uint16_t port = testing::TlsServerPort("kept");
  ASSERT_NE(port, 0) << "no TLS servers (ctest starts them as fixture tls)";
  settings_.ca_file = testing::TlsServersFolder() + "ca.pem";
  settings_.connections = 3;
  DropFiles(9);
  const std::vector<int> before = KeptConnections();
  RunCycle("https://localhost:" + std::to_string(port) + "/in");
  const std::string log = LogText();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 9) << log;
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(InSpool(Name(i))) << i;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  const std::vector<int> after = KeptConnections();
  ASSERT_EQ(after.size(), before.size() + 9);
  const std::set<int> used(after.begin() + before.size(), after.end());
  EXPECT_LE(used.size(), 3u);
}

}  // namespace
}  // namespace morvane
