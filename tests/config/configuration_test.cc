// The configuration read against a real key of the system's store (the
// registry on Windows, a registry file on Linux), on both systems.
#include "config/configuration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "support/scratch_key.h"

namespace morvane {
namespace {

using platform::kRegBinary;
using platform::kRegDword;
using platform::kRegExpandSz;
using platform::kRegMultiSz;
using platform::kRegNone;
using platform::kRegSz;

class ConfigurationTest : public ::testing::Test {
 protected:
  // Runs the read and returns the message of its failure, or "".
  std::string Read() {
    return ReadConfiguration(key_.Open(), config_).message();
  }

  testing::ScratchKey key_;
  Configuration config_;
};

TEST_F(ConfigurationTest, ReadsAllValues) {
  key_.SetText("path", "/var/spool/morvane/");
  key_.SetText("script", "http://srv/in/recv.php?id=7");
  key_.SetText("timer", " 30");
  key_.SetText("LogPath", "/var/log/morvane/");
  key_.SetText("LogFile", "svc.txt");
  key_.SetText("CAFile", "/etc/morvane/receiver-ca.pem");
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(config_.spool_path, "/var/spool/morvane/");
  EXPECT_EQ(config_.script_url, "http://srv/in/recv.php?id=7");
  EXPECT_EQ(config_.timer_seconds, 30);
  EXPECT_EQ(config_.log_path, "/var/log/morvane/");
  EXPECT_EQ(config_.log_file, "svc.txt");
  EXPECT_EQ(config_.ca_file, "/etc/morvane/receiver-ca.pem");
  EXPECT_FALSE(config_.proxy.http.has_value());
}

TEST_F(ConfigurationTest, ReadsTheProxysValues) {
  key_.SetText("timer", "5");
  key_.SetText("ProxyServer", "http://[::1]:3128/");
  key_.SetText("ProxyUser", "alice");
  key_.SetText("ProxyPassword", "pa:ss word");
  key_.SetText("NoProxy", "intranet.lan, .corp.example");
  EXPECT_EQ(Read(), "");
  ASSERT_TRUE(config_.proxy.http.has_value());
  EXPECT_EQ(config_.proxy.http->Name(), "[::1]:3128");
  EXPECT_EQ(config_.proxy.https, config_.proxy.http);
  EXPECT_EQ(config_.proxy.user, "alice");
  EXPECT_EQ(config_.proxy.password, "pa:ss word");
  EXPECT_FALSE(config_.proxy.password_protected);
  EXPECT_FALSE(config_.proxy.from_system);
  EXPECT_EQ(config_.proxy.no_proxy,
            (std::vector<std::string>{"intranet.lan", ".corp.example"}));

  // A value that can't be used fails the start, after the values before it.
  testing::ScratchKey bad;
  bad.SetText("timer", "5");
  bad.SetText("Watch", "1");
  bad.SetText("ProxyServer", "proxy.lan");
  Configuration config;
  EXPECT_EQ(ReadConfiguration(bad.Open(), config).message(),
            "'proxy.lan' is not a valid value for 'ProxyServer' (host:port)");
  EXPECT_TRUE(config.watch);
  testing::ScratchKey dword;
  dword.SetText("timer", "5");
  dword.Set("ProxyUser", kRegDword, std::string("\x01\0\0\0", 4));
  EXPECT_EQ(ReadConfiguration(dword.Open(), config).message(),
            "Invalid data type for 'ProxyUser'");
}

TEST_F(ConfigurationTest, AKeyWithoutValuesFailsAtTimerWithEmptyQuotes) {
  EXPECT_EQ(Read(), "'' is not a valid integer value");
  EXPECT_EQ(config_.spool_path, "");
  EXPECT_EQ(config_.script_url, "");
}

TEST_F(ConfigurationTest, NonTextTypesFailAndKeepEarlierValues) {
  static const struct {
    const char* name;  // the value given a bad type
    std::uint32_t type;
    std::string data;
    int values_kept;  // how many values before it were stored
  } cases[] = {
      {"path", kRegDword, std::string("\x01\0\0\0", 4), 0},
      {"script", kRegBinary, "ht", 1},
      {"timer", kRegDword, std::string("\x1e\0\0\0", 4), 2},
      {"timer", kRegMultiSz,
       std::string("3\0"
                   "0\0\0",
                   5),
       2},
      {"timer", kRegNone, "3", 2},
      {"LogPath", kRegBinary, "/", 3},
      {"LogFile", kRegDword, std::string("\0\0\0\0", 4), 4},
      {"CAFile", kRegBinary, "/ca.pem", 5},
  };
  for (const auto& c : cases) {
    testing::ScratchKey key;
    const struct {
      const char* name;
      const char* text;
    } good[] = {{"path", "/spool/"},    {"script", "http://srv/"},
                {"timer", "7"},         {"LogPath", "/logs/"},
                {"LogFile", "svc.txt"}, {"CAFile", "/ca.pem"}};
    for (const auto& g : good) {
      if (std::string(g.name) == c.name) {
        key.Set(g.name, c.type, c.data);
      } else {
        key.SetText(g.name, g.text);
      }
    }
    Configuration config{"old-path",    "old-script", 99, "old-logpath",
                         "old-logfile", "old-cafile", 99, "old-rejected"};
    const std::string message = ReadConfiguration(key.Open(), config).message();
    EXPECT_EQ(message, std::string("Invalid data type for '") + c.name + "'")
        << c.name << " type " << c.type;
    EXPECT_EQ(config.spool_path, c.values_kept > 0 ? "/spool/" : "old-path")
        << c.name;
    EXPECT_EQ(config.script_url,
              c.values_kept > 1 ? "http://srv/" : "old-script")
        << c.name;
    EXPECT_EQ(config.timer_seconds, c.values_kept > 2 ? 7 : 99) << c.name;
    EXPECT_EQ(config.log_file, c.values_kept > 4 ? "svc.txt" : "old-logfile")
        << c.name;
    EXPECT_EQ(config.ca_file, "old-cafile") << c.name;
  }
}

TEST_F(ConfigurationTest, TextValuesAreTakenAsStored) {
  // REG_EXPAND_SZ is never expanded.
  key_.Set("PATH", kRegExpandSz, std::string("%TEMP%\\spool\\\0", 14));
  // Text is cut at its first NUL.
  key_.Set("Script", kRegSz, std::string("ab\0cd\0", 6));
  key_.SetText("Timer", "$1E");
  // Empty data of any type reads as a missing value.
  key_.Set("logpath", kRegBinary, "");
  key_.Set("LOGFILE", kRegSz, "");
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(config_.spool_path, "%TEMP%\\spool\\");
  EXPECT_EQ(config_.script_url, "ab");
  EXPECT_EQ(config_.timer_seconds, 30);
  EXPECT_EQ(config_.log_path, platform::ExecutableFolder().value());
  EXPECT_EQ(config_.log_file, "");
}

TEST_F(ConfigurationTest, TimeoutAndRejectedPathAreOptional) {
  static const struct {
    const char* timeout;  // null: the value is missing
    const char* rejected_path;
    std::string error;
    std::int32_t timeout_seconds;
  } cases[] = {
      {nullptr, nullptr, "", 120},
      {"", "", "", 120},
      {"0", "/var/spool/rejected/", "", 0},
      {" 45", "/r/", "", 45},
      {"$3C", nullptr, "", 60},
      {"2m", nullptr, "'2m' is not a valid integer value", -1},
      {" ", nullptr, "' ' is not a valid integer value", -1},
  };
  for (const auto& c : cases) {
    testing::ScratchKey key;
    key.SetText("timer", "5");
    if (c.timeout) key.SetText("timeout", c.timeout);
    if (c.rejected_path) key.SetText("RejectedPath", c.rejected_path);
    Configuration config;
    const std::string error = ReadConfiguration(key.Open(), config).message();
    const std::string shown = c.timeout ? c.timeout : "(missing)";
    EXPECT_EQ(error, c.error) << shown;
    if (!c.error.empty()) continue;
    EXPECT_EQ(config.timeout_seconds, c.timeout_seconds) << shown;
    EXPECT_EQ(config.rejected_path, c.rejected_path ? c.rejected_path : "")
        << shown;
  }
}

TEST_F(ConfigurationTest, WatchIsOnOnlyForOne) {
  static const struct {
    const char* watch;  // null: the value is missing
    std::string error;
    bool on;
  } cases[] = {
      {nullptr, "", false},
      {"", "", false},
      {"0", "", false},
      {"1", "", true},
      {"2", "'2' is not a valid value for 'Watch' (0 or 1)", false},
      {"yes", "'yes' is not a valid value for 'Watch' (0 or 1)", false},
      {"1 ", "'1 ' is not a valid value for 'Watch' (0 or 1)", false},
      {"01", "'01' is not a valid value for 'Watch' (0 or 1)", false},
  };
  for (const auto& c : cases) {
    const std::string shown = c.watch ? c.watch : "(missing)";
    testing::ScratchKey key;
    key.SetText("timer", "5");
    key.SetText("RejectedPath", "/r/");
    if (c.watch) key.SetText("Watch", c.watch);
    Configuration config;
    config.watch = !c.on;  // each read sets it
    EXPECT_EQ(ReadConfiguration(key.Open(), config).message(), c.error)
        << shown;
    EXPECT_EQ(config.rejected_path, "/r/") << shown;  // read before it
    if (c.error.empty()) {
      EXPECT_EQ(config.watch, c.on) << shown;
    }
  }
  testing::ScratchKey key;
  key.SetText("timer", "5");
  key.Set("Watch", kRegDword, std::string("\x01\0\0\0", 4));
  Configuration config;
  EXPECT_EQ(ReadConfiguration(key.Open(), config).message(),
            "Invalid data type for 'Watch'");
}


TEST_F(ConfigurationTest, KeepAliveAndConnectionsHaveDefaultsAndLimits) {
  static const struct {
    const char* keep_alive;   // null: the value is missing
    const char* connections;  // null: the value is missing
    std::string error;
    bool kept;
    std::int32_t count;
  } cases[] = {
      {nullptr, nullptr, "", true, 1},
      {"", "", "", true, 1},
      {"0", "1", "", false, 1},
      {"1", "64", "", true, 64},
      {nullptr, "8", "", true, 8},
      // Numbers are read as "timer" is.
      {nullptr, " 8", "", true, 8},
      {nullptr, "$10", "", true, 16},
      {"yes", "8", "'yes' is not a valid value for 'KeepAlive' (0 or 1)",
       true, 1},
      {" 1", nullptr, "' 1' is not a valid value for 'KeepAlive' (0 or 1)",
       true, 1},
      {nullptr, "0", "'0' is not a valid value for 'Connections' (1 to 64)",
       true, 1},
      {nullptr, "65", "'65' is not a valid value for 'Connections' (1 to 64)",
       true, 1},
      {nullptr, "-1", "'-1' is not a valid value for 'Connections' (1 to 64)",
       true, 1},
      {nullptr, "8 ", "'8 ' is not a valid value for 'Connections' (1 to 64)",
       true, 1},
      {nullptr, "many",
       "'many' is not a valid value for 'Connections' (1 to 64)", true, 1},
      {nullptr, "99999999999",
       "'99999999999' is not a valid value for 'Connections' (1 to 64)", true,
       1},
  };
  for (const auto& c : cases) {
    const std::string shown = std::string(c.keep_alive ? c.keep_alive : "-") +
                              " / " + (c.connections ? c.connections : "-");
    testing::ScratchKey key;
    key.SetText("timer", "5");
    key.SetText("Watch", "1");
    if (c.keep_alive) key.SetText("KeepAlive", c.keep_alive);
    if (c.connections) key.SetText("Connections", c.connections);
    Configuration config;
    config.keep_alive = !c.kept;  // each read sets them
    config.connections = 33;
    EXPECT_EQ(ReadConfiguration(key.Open(), config).message(), c.error)
        << shown;
    EXPECT_TRUE(config.watch) << shown;  // read before them
    if (c.error.empty()) {
      EXPECT_EQ(config.keep_alive, c.kept) << shown;
      EXPECT_EQ(config.connections, c.count) << shown;
    }
  }
  testing::ScratchKey key;
  key.SetText("timer", "5");
  key.Set("Connections", kRegDword, std::string("\x08\0\0\0", 4));
  Configuration config;
  EXPECT_EQ(ReadConfiguration(key.Open(), config).message(),
            "Invalid data type for 'Connections'");
}
TEST_F(ConfigurationTest, BytesFromTheHighHalfAreKept) {
  key_.SetText("path", "/spool/\xC4\xE0\xED\xED\xFB\xE5/");
  key_.SetText("timer", "1");
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(config_.spool_path, "/spool/\xC4\xE0\xED\xED\xFB\xE5/");
}

TEST_F(ConfigurationTest, LogPathDefaultsToTheExecutablesFolder) {
  key_.SetText("timer", "5");
  EXPECT_EQ(Read(), "");
  // The folder of this very test program, with its final separator.
  ASSERT_FALSE(config_.log_path.empty());
  const char last = config_.log_path.back();
  EXPECT_TRUE(last == '/' || last == '\\') << config_.log_path;
  const std::string program = platform::ExecutablePath().value();
  ASSERT_EQ(program.compare(0, config_.log_path.size(), config_.log_path), 0)
      << program;
  EXPECT_EQ(
      program.substr(config_.log_path.size()).rfind("morvane_config_tests", 0),
      0u)
      << program;
  EXPECT_EQ(config_.spool_path, "");
  EXPECT_EQ(config_.script_url, "");
}

}  // namespace
}  // namespace morvane
