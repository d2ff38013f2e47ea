// The start and the check on Linux with a ProxyPassword in the registry
// file: a file that its group or all users may read is a warning, and a
// failing line of the check; one for root alone is neither.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "service/check.h"
#include "service/morvane.h"
#include "support/recording_event_log.h"
#include "support/scratch_key.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Each case sets the registry file's mode, then starts and stops a fresh service bound to a
// recording event log, and runs the check on the same key. A warning is expected only when a
// password is stored and the mode lets the group or all users read the file. In that case the
// check's proxy line must also fail.
TEST(MorvanePosixTest, APasswordInAFileOthersMayReadIsAWarning) {
  testing::TempDir dir;
  fs::create_directory(dir.path() + "spool");
  fs::create_directory(dir.path() + "logs");
  testing::ScratchKey key;
  key.SetText("path", dir.path() + "spool/");
  key.SetText("script", "http://127.0.0.1:9/");
  key.SetText("timer", "30");
  key.SetText("LogPath", dir.path() + "logs/");
  key.SetText("ProxyServer", "127.0.0.1:9");
  key.SetText("ProxyUser", "alice");
  // This is the file whose mode each case sets with chmod, and whose name both expected texts
  // quote.
  const std::string file = std::getenv("MORVANE_REGISTRY");
  // 0644 and 0640 give read access beyond the owner and 0600 does not. The last case stores no
  // password, so even a readable file must not warn.
  static const struct {
    mode_t mode;
    bool password;
    bool warned;
  } cases[] = {
      {0644, true, true}, {0640, true, true}, {0600, true, false},
      {0644, false, false},  // no password, no secret
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.password ? " password" : ""));
    // The last case writes an empty ProxyPassword, which the expected texts treat as no password
    // stored.
    key.SetText("ProxyPassword", c.password ? "s3cret" : "");
    // The mode is set before the start, since the warning is expected from the start itself.
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    platform::MainLoop loop;
    MorvaneService service(loop);
    service.SetConfigurationKey(key.path());
    testing::RecordingEventLog events;
    service.Bind(/*manager=*/nullptr, &events);
    bool started = true;
    ASSERT_TRUE(service.OnStart(started).ok());
    bool stopped = false;
    ASSERT_TRUE(service.OnStop(stopped).ok());
    // Unbinding before the scope ends matters because `events` is destroyed before `service`,
    // being declared after it.
    service.Bind(nullptr, nullptr);
    std::vector<testing::EventEntry> expected;
    if (c.warned) {
      expected.push_back(
          {"Morvane",
           "ProxyPassword is not kept secret: Registry file " + file +
               " can be read by its group or by all users (chmod 600 " + file +
               ")",
           platform::EventType::kWarning});
    }
    EXPECT_EQ(events.Entries(), expected);

    const CheckReport report = RunChecks(key.path());
    const std::string text = report.Text();
    // Whatever the mode, the report must never show the password itself.
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    const std::string proxy_line =
        std::string(c.warned ? "FAIL" : "ok  ") +
        "  Proxy: 127.0.0.1:9, user alice" +
        (c.password ? ", password stored in plain text" : "") +
        "; this URL goes through it";
    // The leading LF ties the proxy line to the start of a line. "ok  " has the same width as
    // "FAIL".
    EXPECT_NE(text.find("\n" + proxy_line), std::string::npos) << text;
    // A failing proxy line goes on with the registry file's reason and the fix on the same line.
    if (c.warned) {
      EXPECT_NE(text.find(proxy_line + "; Registry file " + file +
                          " can be read by its group or by all users (chmod "
                          "600 " +
                          file +
                          ") -- fix: let only the administrators read the "
                          "configuration\n"),
                std::string::npos)
          << text;
    }
  }
}

}  // namespace
}  // namespace morvane
