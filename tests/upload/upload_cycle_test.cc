// The upload cycle against a loopback server, a real spool folder and a
// real log file.
#include "upload/upload_cycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_server.h"
#include "support/tls_servers.h"
#include "support/undeletable.h"
#include "support/upload_cycle_fixture.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScriptedReply;
using testing::ScriptedServer;

constexpr char kBoundary[] = "--------030724090502000";
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class UploadCycleTest : public testing::UploadCycleFixture {};

TEST_F(UploadCycleTest, EachFileIsPostedOnItsOwnConnectionThenDeleted) {
  ScriptedServer server({ScriptedReply{kOk}});
  Drop("a.txt", "line1\r\nline2");
  Drop("B.TXT", "");
  Drop("c.dat", "not listed");
  RunCycle(server.Url("/in/recv.php"));

  ASSERT_EQ(server.Accepted(), 2u);
  std::set<std::string> bodies;
  for (const auto& connection : server.Connections()) {
    const std::string& request = connection.received;
    bodies.insert(request.substr(request.find("\r\n\r\n") + 4));
    EXPECT_EQ(request.rfind("POST /in/recv.php HTTP/1.0\r\n", 0), 0u);
  }
  const std::string head = std::string("--") + kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"";
  const std::string tail = std::string("\r\n\r\n--") + kBoundary + "--\r\n";
  EXPECT_EQ(bodies, (std::set<std::string>{
                        head + "a.txt\"\r\n\r\nline1\nline2\n" + tail,
                        head + "B.TXT\"\r\n\r\n" + tail}));
  EXPECT_FALSE(InSpool("a.txt"));
  EXPECT_FALSE(InSpool("B.TXT"));
  EXPECT_TRUE(InSpool("c.dat"));
  const std::string log = LogText();
  EXPECT_TRUE(log == Line(" a.txt") + Line(" B.TXT") ||
              log == Line(" B.TXT") + Line(" a.txt"))
      << log;
  EXPECT_FALSE(cycle_.Busy());
  EXPECT_EQ(cycle_.StepMessage().rfind("no error for file ", 0), 0u);
}

TEST_F(UploadCycleTest, FailedPostsKeepTheFileForTheNextCycle) {
  std::uint16_t closed_port;
  {
    ScriptedServer gone({ScriptedReply{kOk}});
    closed_port = gone.port();
  }
  const std::string tls = testing::TlsServersFolder();
  const std::string untrusted =
      "localhost:" + std::to_string(testing::TlsServerPort("untrusted"));
  const std::string expired =
      "localhost:" + std::to_string(testing::TlsServerPort("expired"));
  // A certificate's or a CAFile's reason is in the system's own words, which
  // differ between the systems (the TLS tests check them); here it is cut
  // off.
  const struct {
    std::string script;
    std::string ca_file;
    std::string message;   // after the step note and LF
    bool receiver_failed;  // the second cycle waits for the backoff
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "",
       "Socket Error # 10061\r\nConnection refused.", true},
      {"ftp://127.0.0.1/in", "", "", true},
      {"http://127.0.0.1:8o/in", "", "'8o' is not a valid integer value",
       true},
      {"https://" + untrusted + "/in", tls + "ca.pem",
       "TLS connection to " + untrusted + " failed: ", true},
      {"https://" + expired + "/in", tls + "ca.pem",
       "TLS connection to " + expired + " failed: ", true},
      {"https://" + expired + "/in", tls + "missing.pem",
       "CAFile " + tls + "missing.pem: ", true},
  };
  for (const auto& c : cases) {
    settings_.ca_file = c.ca_file;
    Restart();
    Drop("order-18.txt", "text\n");
    RunCycle(c.script);
    RunCycle(c.script);  // taken again, and kept again
    const std::string lines = ErrorLines(
        "order-18.txt",
        "can not add post data for file order-18.txt\n" + c.message, -1);
    std::string log = LogText();
    for (const std::string marker : {" failed: ", ".pem: "}) {
      for (std::size_t at = 0;
           (at = log.find(marker, at)) != std::string::npos;) {
        at += marker.size();
        log.erase(at, log.find('\n', at) - at);
      }
    }
    EXPECT_EQ(log, c.receiver_failed ? lines : lines + lines)
        << c.script << "\n"
        << LogText();
    EXPECT_TRUE(InSpool("order-18.txt")) << c.script;
    fs::remove(Spool() + "order-18.txt");
    log_.Close();
    fs::remove(dir_.path() + "svc.txt");
    log_.Open(dir_.path(), "svc.txt");
  }
}

TEST_F(UploadCycleTest, UnreadableEntriesAreLoggedWithTheirCodeAndKept) {
  ScriptedServer server({ScriptedReply{kOk}});
  fs::create_directory(Spool() + "old.txt");
  RunCycle(server.Url());
  EXPECT_EQ(LogText(),
            ErrorLines("old.txt", "can not read data from file old.txt", 5));
  EXPECT_TRUE(fs::is_directory(Spool() + "old.txt"));
  EXPECT_EQ(server.Accepted(), 0u);
}

TEST_F(UploadCycleTest, PathWithoutSeparatorListsTheParentFolder) {
  // The mask glues "*.txt" to the last folder name, so the entries listed
  // don't exist under the names the cycle builds: code 2, and they stay.
  ScriptedServer server({ScriptedReply{kOk}});
  dir_.WriteFile("spool1.txt", "x");
  settings_.spool_path = dir_.path() + "spool";
  RunCycle(server.Url());
  EXPECT_EQ(LogText(), ErrorLines("spool1.txt",
                                  "can not read data from file spool1.txt", 2));
  EXPECT_TRUE(dir_.Exists("spool1.txt"));
  EXPECT_EQ(server.Accepted(), 0u);
}

TEST_F(UploadCycleTest, SentFileThatCannotBeDeletedGivesTheEraseFailureLine) {
  ScriptedServer server({ScriptedReply{kOk}});
  Drop("ro.txt", "x\n");
  if (!testing::SetUndeletable(Spool() + "ro.txt", true)) {
    GTEST_SKIP() << "the file system or the rights refuse the protection";
  }
  RunCycle(server.Url());
  RunCycle(server.Url());  // posted again by every later cycle
  testing::SetUndeletable(Spool() + "ro.txt", false);
  const std::string lines =
      Line(" ro.txt") +
      Line(" ERROR occured with file ro.txt, can not erase file");
  EXPECT_EQ(LogText(), lines + lines);
  EXPECT_EQ(server.Accepted(), 2u);
  EXPECT_TRUE(InSpool("ro.txt"));
}

// The value of the one field a request posted.
std::string PostedText(const std::string& request) {
  const std::size_t begin =
      request.find("\r\n\r\n", request.find("\r\n\r\n") + 4);
  const std::size_t end = request.rfind(std::string("\r\n\r\n--") + kBoundary);
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    return "<no field in " + request + ">";
  }
  return request.substr(begin + 4, end - begin - 4);
}

// A producer changes the file while its post is in flight: the receiver
// holds the post until the change is made, then answers 200. The file is
// deleted only if it is still as it was read; otherwise it stays, with the
// erase-failure line, and the next cycle posts it again, so the receiver
// ends up with every text the producer wrote.
TEST_F(UploadCycleTest, AFileChangedWhileItsPostIsInFlightIsKept) {
  const std::string file = Spool() + "order-18.txt";
  std::ofstream writer;  // a producer that keeps the file open
  const struct {
    const char* change;
    std::function<void()> make;
    std::string kept;  // the file after the cycle, "" when it was deleted
  } cases[] = {
      {"none", [] {}, ""},
      {"append",
       [&] {
         std::ofstream(file, std::ios::binary | std::ios::app) << "second\n";
       },
       "first\nsecond\n"},
      {"rewrite in place, same size",
       [&] {
         // Past the coarsest time stamps of a file system the service
         // meets, so that the write time moves although the size stays.
         std::this_thread::sleep_for(100ms);
         Drop("order-18.txt", "FIRST\n");
       },
       "FIRST\n"},
      {"new version renamed over it",
       [&] {
         Drop("order-18.new", "second version\n");
         fs::rename(Spool() + "order-18.new", file);
       },
       "second version\n"},
      {"held open for writing",
       [&] { writer.open(file, std::ios::binary | std::ios::app); }, "first\n"},
  };
  for (const auto& c : cases) {
    ScriptedReply held{kOk};
    held.await_release = true;
    ScriptedServer server({held, ScriptedReply{kOk}});
    Drop("order-18.txt", "first\n");
    std::thread tick([&] { RunCycle(server.Url()); });
    const bool posted = server.WaitForRequest(0, 10s);
    if (posted) c.make();
    server.Release();
    tick.join();
    ASSERT_TRUE(posted) << c.change;
    writer.close();

    const bool kept = !c.kept.empty();
    EXPECT_EQ(spool_.Read("order-18.txt"), kept ? c.kept : "<missing>")
        << c.change;
    EXPECT_EQ(LogText(),
              Line(" order-18.txt") +
                  (kept ? Line(" ERROR occured with file order-18.txt, can "
                               "not erase file")
                        : ""))
        << c.change;

    RunCycle(server.Url());  // the next tick
    std::vector<std::string> received;
    for (const auto& connection : server.Connections()) {
      received.push_back(PostedText(connection.received));
    }
    std::vector<std::string> written = {"first\n"};
    if (kept) written.push_back(c.kept);
    EXPECT_EQ(received, written) << c.change;
    EXPECT_FALSE(InSpool("order-18.txt")) << c.change;

    log_.Close();
    fs::remove(dir_.path() + "svc.txt");
    log_.Open(dir_.path(), "svc.txt");
  }
}

// A sent file is deleted while the receiver works on the next file's post;
// a stop that breaks that post off finds it deleted, and its line stays
// before the next file's lines.
TEST_F(UploadCycleTest, ASentFileGoesWhileTheNextPostIsWithTheReceiver) {
  ScriptedReply held{kOk};
  held.await_release = true;
  ScriptedServer server({ScriptedReply{kOk}, held});
  Drop("a.txt", "x");
  Drop("b.txt", "y");
  std::thread tick([&] { RunCycle(server.Url()); });
  const bool second_posted = server.WaitForRequest(1, 10s);
  // The listing's order is the file system's.
  const bool a_first = server.Connections().at(0).received.find(
                           "name=\"a.txt\"") != std::string::npos;
  const std::string first = a_first ? "a.txt" : "b.txt";
  const std::string second = a_first ? "b.txt" : "a.txt";
  // The delete follows the request out, so it may trail its arrival.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (InSpool(first) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
  }
  const bool first_gone_in_flight = !InSpool(first);
  cycle_.RequestStop();
  server.Release();
  tick.join();
  ASSERT_TRUE(second_posted);
  EXPECT_TRUE(first_gone_in_flight);
  EXPECT_FALSE(InSpool(first));
  EXPECT_TRUE(InSpool(second));
  const std::string log = LogText();
  EXPECT_EQ(
      log.rfind(Line(" " + first) + Line(" ERROR occured with file " + second +
                                         ", file not sent and kept"),
                0),
      0u)
      << log;
}

// The next file is read while a post waits for its answer. A producer that
// appends to it after that read loses nothing: the text read ahead is
// posted, the change keeps the file, and the next tick posts it whole.
TEST_F(UploadCycleTest, AFileChangedAfterItWasReadAheadIsPostedAgain) {
  ScriptedReply held{kOk};
  held.await_release = true;
  ScriptedServer server(
      {held, ScriptedReply{kOk}, ScriptedReply{kOk}, ScriptedReply{kOk}});
  Drop("a.txt", "a\n");
  Drop("b.txt", "b\n");
  std::thread tick([&] { RunCycle(server.Url()); });
  const bool first_posted = server.WaitForRequest(0, 10s);
  const bool a_first = server.Connections().at(0).received.find(
                           "name=\"a.txt\"") != std::string::npos;
  const std::string second = a_first ? "b.txt" : "a.txt";
  // By now the second file was read ahead, as a rule; either way its
  // latest text must reach the receiver.
  std::this_thread::sleep_for(200ms);
  std::ofstream(Spool() + second, std::ios::binary | std::ios::app) << "more\n";
  server.Release();
  tick.join();
  ASSERT_TRUE(first_posted);
  RunCycle(server.Url());  // the next tick

  std::string last_of_second;
  for (const auto& connection : server.Connections()) {
    if (connection.received.find("name=\"" + second + "\"") !=
        std::string::npos) {
      last_of_second = PostedText(connection.received);
    }
  }
  EXPECT_EQ(last_of_second, second.substr(0, 1) + "\nmore\n");
  EXPECT_FALSE(InSpool("a.txt"));
  EXPECT_FALSE(InSpool("b.txt"));
}

TEST_F(UploadCycleTest, NothingHappensWithoutFilesOrWhileBusy) {
  ScriptedServer server(
      {ScriptedReply{"", std::string::npos, ScriptedReply::Then::kHold}});
  RunCycle(server.Url());  // empty folder
  settings_.spool_path = dir_.path() + "missing" + spool_.Separator();
  RunCycle(server.Url());
  settings_.spool_path = Spool();
  EXPECT_FALSE(cycle_.Busy());
  EXPECT_EQ(cycle_.StepMessage(), "can not perform FindFirst func");

  // A cycle held up by a silent server keeps Busy; a tick that comes
  // meanwhile does nothing at all.
  Drop("a.txt", "x");
  std::thread tick([&] { RunCycle(server.Url()); });
  ASSERT_TRUE(server.WaitForAccepted(1, 10s));
  EXPECT_TRUE(cycle_.Busy());
  const std::string step = cycle_.StepMessage();
  Drop("b.txt", "y");
  RunCycle(server.Url());
  EXPECT_TRUE(cycle_.Busy());
  EXPECT_EQ(cycle_.StepMessage(), step);
  EXPECT_EQ(server.Accepted(), 1u);
  EXPECT_EQ(LogText(), "");
  cycle_.RequestStop();
  tick.join();
  EXPECT_FALSE(cycle_.Busy());
  EXPECT_TRUE(InSpool("a.txt"));
  EXPECT_TRUE(InSpool("b.txt"));
}

TEST_F(UploadCycleTest, StopAbortsAHangingPostAndKeepsTheFile) {
  ScriptedServer server(
      {ScriptedReply{"", std::string::npos, ScriptedReply::Then::kHold}});
  Drop("a.txt", "x");
  Drop("b.txt", "y");
  std::thread tick([&] { RunCycle(server.Url()); });
  ASSERT_TRUE(server.WaitForAccepted(1, 10s));
  const auto asked = std::chrono::steady_clock::now();
  cycle_.RequestStop();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  tick.join();
  EXPECT_EQ(server.Accepted(), 1u);  // no further file after the stop
  EXPECT_TRUE(InSpool("a.txt"));
  EXPECT_TRUE(InSpool("b.txt"));
  const std::string log = LogText();
  EXPECT_NE(log.find(", file not sent and kept\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" IOResult code is: -1\n"), std::string::npos) << log;
  // A tick after the stop does nothing.
  RunCycle(server.Url());
  EXPECT_EQ(server.Accepted(), 1u);

  // The next start takes the kept files and posts them again.
  ScriptedServer back({ScriptedReply{kOk}});
  Restart();
  RunCycle(back.Url());
  EXPECT_EQ(back.Accepted(), 2u);
  EXPECT_FALSE(InSpool("a.txt"));
  EXPECT_FALSE(InSpool("b.txt"));
}

}  // namespace
}  // namespace morvane
