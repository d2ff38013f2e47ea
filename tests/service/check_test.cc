// `morvane -check` against real configurations, folders, receivers, TLS
// servers and squid: a table of setups with the exit code and the failing
// line, the bytes a receiver got (none), and where the report goes.
#include "service/check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/posting.h"
#include "support/recording_message_boxes.h"
#include "support/scratch_key.h"
#include "support/scripted_server.h"
#include "support/squid_proxy.h"
#include "support/temp_dir.h"
#include "support/tls_servers.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScriptedServer;
using testing::SquidPort;
using testing::TlsServerPort;
using testing::TlsServersFolder;

// Decimal text of a port, used to build the exact lines the report is expected to hold.
std::string Port(std::uint16_t port) { return std::to_string(port); }

// A configuration whose folders are there, for the URL and settings given.
class CheckSetup {
 public:
  // Makes the spool and logs subfolders inside a fresh temporary folder and writes the settings
  // that point at them into a scratch key. Folder settings end with the separator, so the key
  // names the folders exactly as the report prints them. Tests change or add settings afterwards
  // through key().
  explicit CheckSetup(const std::string& script) {
    // The temporary folder's path ends with its separator, so its last character is reused to end
    // every folder path the same way on any platform.
    separator_ = dir_.path().back();
    fs::create_directory(dir_.path() + "spool");
    fs::create_directory(dir_.path() + "logs");
    key_.SetText("path", spool());
    key_.SetText("script", script);
    key_.SetText("timer", "5");
    key_.SetText("LogPath", dir_.path() + "logs" + separator_);
    key_.SetText("timeout", "20");
  }

  // Same text as the "path" setting, so expected report lines can embed it verbatim.
  std::string spool() const { return dir_.path() + "spool" + separator_; }
  testing::ScratchKey& key() { return key_; }
  const testing::TempDir& dir() const { return dir_; }

 private:
  testing::TempDir dir_;
  testing::ScratchKey key_;
  char separator_;
};

// The line of a report that starts with `start`, or "".
std::string LineStarting(const CheckReport& report, const std::string& start) {
  // rfind(start, 0) can match only at position 0, so it is a prefix test. The first matching line
  // wins, and "" comes back when none matches, which callers compare against.
  for (const std::string& line : report.lines()) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return std::string();
}

// The summing-up line, with its line end.
std::string LastLine(const std::string& text) {
  // Starting the backward search at size() - 2 skips the final newline and finds the one ending
  // the previous line. For "a\nb\n" (size 4), rfind('\n', 2) is 1, so substr(2) gives "b\n". With
  // no earlier newline, rfind gives npos, npos + 1 wraps to 0, and the whole text comes back.
  return text.substr(text.rfind('\n', text.size() - 2) + 1);
}

// Collects every line whose prefix is "FAIL", in report order. The table test requires exactly one
// per failing case.
std::vector<std::string> Failing(const CheckReport& report) {
  std::vector<std::string> failing;
  for (const std::string& line : report.lines()) {
    if (line.rfind("FAIL", 0) == 0) failing.push_back(line);
  }
  return failing;
}

// The receiver is scripted with a 200 reply, and one file is put in the spool so the spool line
// reads "1 file waiting".
TEST(CheckTest, AGoodHttpSetupPassesAndTheReceiverGetsNoRequest) {
  ScriptedServer receiver({{"HTTP/1.0 200 OK\r\n\r\n"}});
  CheckSetup setup(receiver.Url("/in/recv.php"));
  // Builds the file name from "spool" plus the spool's own separator so the file lands inside the
  // spool folder.
  setup.dir().WriteFile(std::string("spool") + setup.spool().back() + "a.txt",
                        "x");
  const CheckReport report = RunChecks(setup.key().path());
  EXPECT_TRUE(report.passed()) << report.Text();
  const std::string host = "127.0.0.1:" + Port(receiver.port());
  const std::vector<std::string> expected_starts = {
      "ok    Configuration ",
      "ok    Spool folder " + setup.spool() +
          ": exists, can be read (1 file waiting) and written",
      "ok    Log folder ",
      "ok    URL " + receiver.Url("/in/recv.php") + ": http to 127.0.0.1 port " +
          Port(receiver.port()) + ", target /in/recv.php",
      "ok    Proxy: none, posts go straight to the receiver",
      "ok    Lookup of 127.0.0.1: 127.0.0.1 (",
      "ok    Connection to " + host + ": 127.0.0.1 port " +
          Port(receiver.port()) + ": made in ",
  };
  // Plain http with no proxy yields exactly seven lines, one per check, with no TLS or tunnel
  // line.
  ASSERT_EQ(report.lines().size(), expected_starts.size()) << report.Text();
  for (std::size_t i = 0; i < expected_starts.size(); ++i) {
    // Only prefixes are compared, because the lookup result and the connection time vary between
    // runs.
    EXPECT_EQ(report.lines()[i].rfind(expected_starts[i], 0), 0u)
        << report.lines()[i];
  }
  EXPECT_EQ(LastLine(report.Text()), "All 7 checks passed.\n");
  // Waits up to 10 s for the check's connection (index 0) to close before reading what it sent. An
  // empty string means the check connected but sent no bytes.
  ASSERT_TRUE(receiver.WaitForClientClose(0, 10s));
  EXPECT_EQ(receiver.Connections()[0].received, "");
}

// Each setup that fails says so in one line with what to fix, and only
// there; the exit code is 1.
TEST(CheckTest, EachFailingSetupHasItsLineAndExitCode) {
  // Ports of the servers the test fixture started. A port of 0 means the fixture is not running.
  const std::uint16_t localhost = TlsServerPort("localhost");
  const std::uint16_t untrusted = TlsServerPort("untrusted");
  const std::uint16_t squid = SquidPort("open");
  const std::uint16_t squid_auth = SquidPort("auth");
  ASSERT_NE(localhost, 0) << "no TLS servers (ctest starts them as fixture tls)";
  ASSERT_NE(squid, 0) << "no squid (ctest starts it in fixture tls)";
  const std::string ca = TlsServersFolder() + "ca.pem";
  // The "nothing listening" case connects here and expects the connection to be refused.
  const std::uint16_t free_port = testing::FreePort();
  // Settings are written over those CheckSetup already wrote. remove_spool deletes the spool
  // folder after it was created, so "path" names a folder that no longer exists.
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::pair<const char*, std::string>> settings;
    bool remove_spool;
    std::string line_start;  // of the one failing line; "" when all pass
    std::string fix;         // what that line says to do
  };
  const std::string refused_peer = "127.0.0.1:" + Port(free_port);
  const std::vector<Case> cases = {
      {"good https",
       "https://localhost:" + Port(localhost) + "/in",
       {{"CAFile", ca}},
       false,
       "",
       ""},
      {"good https through a proxy that wants credentials",
       "https://localhost:" + Port(localhost) + "/in",
       {{"CAFile", ca},
        {"ProxyServer", "127.0.0.1:" + Port(squid_auth)},
        {"ProxyUser", testing::SquidUser()},
        {"ProxyPassword", testing::SquidPassword()}},
       false,
       "",
       ""},
      {"nothing listening",
       "http://" + refused_peer + "/in",
       {},
       false,
       "FAIL  Connection to " + refused_peer + ": 127.0.0.1 port " +
           Port(free_port) +
           ": Socket Error # 10061 Connection refused. -- fix: ",
       "nothing takes connections at " + refused_peer +
           ": start it, or correct the host or port"},
      {"missing spool folder",
       "https://localhost:" + Port(localhost) + "/in",
       {{"CAFile", ca}},
       true,
       "FAIL  Spool folder ",
       "create it, or correct \"path\""},
      {"wrong-name certificate",
       "https://127.0.0.1:" + Port(localhost) + "/in",
       {{"CAFile", ca}},
       false,
       "FAIL  TLS handshake with 127.0.0.1:" + Port(localhost) +
           ": certificate CN=Morvane server, issued by CN=Morvane test ca, "
           "valid until ",
       "the certificate is not for 127.0.0.1: use in \"script\" a name the "
       "certificate carries, or give the receiver a certificate for "
       "127.0.0.1"},
      {"untrusted CA",
       "https://localhost:" + Port(untrusted) + "/in",
       {{"CAFile", ca}},
       false,
       "FAIL  TLS handshake with localhost:" + Port(untrusted) +
           ": certificate CN=Morvane server, issued by CN=Morvane test rogue, "
           "valid until ",
       "the issuer is not in CAFile " + ca +
           ": add the CA that issued the receiver's certificate to it"},
      {"proxy refusing",
       std::string("https://") + testing::kSquidRefusedHost + "/in",
       {{"CAFile", ca}, {"ProxyServer", "127.0.0.1:" + Port(squid)}},
       false,
       "FAIL  Tunnel to refused.invalid:443: Proxy 127.0.0.1:" + Port(squid) +
           " refused the tunnel: HTTP/1.1 403 Forbidden -- fix: ",
       "ask the proxy's administrator to allow tunnels to refused.invalid:443, "
       "or add the host to NoProxy where it can be reached directly"},
      {"proxy refusing the credentials",
       "https://localhost:" + Port(localhost) + "/in",
       {{"CAFile", ca},
        {"ProxyServer", "127.0.0.1:" + Port(squid_auth)},
        {"ProxyUser", testing::SquidUser()},
        {"ProxyPassword", "not-the-password"}},
       false,
       "FAIL  Tunnel to localhost:" + Port(localhost) + ": Proxy 127.0.0.1:" +
           Port(squid_auth) +
           " refused the tunnel: HTTP/1.1 407 Proxy Authentication Required "
           "-- fix: ",
       "the proxy refused the credentials: correct ProxyUser and "
       "ProxyPassword"},
  };
  // Each case gets its own temporary folder and key, so no setting or folder carries over to the
  // next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckSetup setup(c.script);
    for (const auto& [name, value] : c.settings) {
      setup.key().SetText(name, value);
    }
    // Removal comes after setup, so the configuration still names the spool path.
    if (c.remove_spool) fs::remove_all(setup.spool());
    const CheckReport report = RunChecks(setup.key().path());
    const std::string text = report.Text();
    // The password never shows.
    EXPECT_EQ(text.find(testing::SquidPassword()), std::string::npos) << text;
    EXPECT_EQ(text.find("not-the-password"), std::string::npos) << text;
    const std::vector<std::string> failing = Failing(report);
    // Every passing case is https to localhost with CAFile set. Each therefore needs an ok
    // handshake line naming the certificate and its verification against CAFile.
    if (c.line_start.empty()) {
      EXPECT_TRUE(report.passed()) << text;
      EXPECT_TRUE(failing.empty()) << text;
      EXPECT_NE(LineStarting(report, "ok    TLS handshake with localhost:" +
                                         Port(localhost) + ": TLSv1."),
                "")
          << text;
      EXPECT_NE(text.find("; certificate CN=Morvane server, issued by "
                          "CN=Morvane test ca, valid until "),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("; verified for localhost against CAFile\n"),
                std::string::npos)
          << text;
      continue;
    }
    // A failing case must fail overall and have exactly one FAIL line, which starts with
    // line_start.
    EXPECT_FALSE(report.passed()) << text;
    ASSERT_EQ(failing.size(), 1u) << text;
    EXPECT_EQ(failing[0].rfind(c.line_start, 0), 0u) << failing[0];
    // The fix text must be the line's ending. std::min keeps the substr start at 0 when the line
    // is shorter than the fix, so the comparison fails instead of substr throwing.
    const std::string fix = " -- fix: " + c.fix;
    EXPECT_EQ(failing[0].substr(failing[0].size() -
                                std::min(failing[0].size(), fix.size())),
              fix)
        << failing[0];
    // The summary counts the one failure against every report line, since each line is one check.
    EXPECT_EQ(LastLine(text),
              "1 of " + std::to_string(report.lines().size()) +
                  " checks failed.\n")
        << text;
  }
}

// The key has no "path" or "script", and ProxyServer lacks a port. The configuration read fails,
// so no further check runs and only its line appears.
TEST(CheckTest, AConfigurationThatCantBeReadIsTheOnlyLine) {
  testing::ScratchKey key;
  key.SetText("timer", "5");
  key.SetText("ProxyServer", "proxy.lan");
  const CheckReport report = RunChecks(key.path());
  ASSERT_EQ(report.lines().size(), 1u) << report.Text();
  EXPECT_EQ(report.lines()[0].rfind("FAIL  Configuration ", 0), 0u);
  EXPECT_NE(report.lines()[0].find(": 'proxy.lan' is not a valid value for "
                                   "'ProxyServer' (host:port) -- fix: "),
            std::string::npos)
      << report.lines()[0];
}

TEST(CheckTest, WithoutAReaderOnStdoutTheReportGoesToABox) {
  // The ScriptedServer is a temporary destroyed at the end of this statement. The URL therefore
  // names a port nobody listens on, and the connection check fails.
  CheckSetup passing(testing::ScriptedServer({{""}}).Url("/"));
  // Nothing listens any more: the connection fails.
  testing::RecordingMessageBoxes boxes;
  // With to_stdout false, RunCheck returns 1 and shows the whole report in one error box captioned
  // "Morvane".
  EXPECT_EQ(RunCheck(passing.key().path(), boxes, /*to_stdout=*/false), 1);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, "Morvane");
  EXPECT_EQ(boxes.shown[0].kind, platform::MessageBoxKind::kError);
  const std::string text = RunChecks(passing.key().path()).Text();
  // A second run of the same checks gives the report text. The box holds that text minus its last
  // character, the newline ending the summary line.
  EXPECT_EQ(boxes.shown[0].text, text.substr(0, text.size() - 1));
}

}  // namespace
}  // namespace morvane
