// The configuration read against real registry files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "base/exception.h"
#include "config/configuration.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

constexpr char kKeyLine[] = "[HKEY_LOCAL_MACHINE\\Software\\Morvane]\n";

class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = dir_.path() + "registry.reg";
    setenv("MORVANE_REGISTRY", registry_.c_str(), 1);
  }
  void TearDown() override { unsetenv("MORVANE_REGISTRY"); }

  void WriteRegistry(const std::string& values) {
    dir_.WriteFile("registry.reg",
                   std::string("REGEDIT4\n\n") + kKeyLine + values);
  }

  // Runs the read and returns the message of the error it raised, or "".
  std::string Read() {
    try {
      ReadConfiguration(config_);
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string();
  }

  testing::TempDir dir_;
  std::string registry_;
  Configuration config_;
};

TEST_F(ConfigurationTest, ReadsAllFiveValues) {
  WriteRegistry(
      "\"path\"=\"/var/spool/morvane/\"\n"
      "\"script\"=\"http://srv/in/recv.php?id=7\"\n"
      "\"timer\"=\" 30\"\n"
      "\"LogPath\"=\"/var/log/morvane/\"\n"
      "\"LogFile\"=\"svc.txt\"\n");
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(config_.Path, "/var/spool/morvane/");
  EXPECT_EQ(config_.Script, "http://srv/in/recv.php?id=7");
  EXPECT_EQ(config_.TimerSeconds, 30);
  EXPECT_EQ(config_.LogPath, "/var/log/morvane/");
  EXPECT_EQ(config_.LogFile, "svc.txt");
}

TEST_F(ConfigurationTest, MissingFileIsCreatedWithTheEmptyKeyAndTimerFails) {
  EXPECT_EQ(Read(), "'' is not a valid integer value");
  EXPECT_EQ(dir_.ReadFile("registry.reg"),
            std::string("REGEDIT4\n\n") + kKeyLine);
  // The second start reads the created key and fails the same way.
  EXPECT_EQ(Read(), "'' is not a valid integer value");
}

TEST_F(ConfigurationTest, MissingKeyIsAddedWithoutTouchingOtherKeys) {
  const std::string other =
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"timer\"=\"5\"";
  dir_.WriteFile("registry.reg", other);
  EXPECT_EQ(Read(), "'' is not a valid integer value");
  EXPECT_EQ(dir_.ReadFile("registry.reg"), other + "\n\n" + kKeyLine);
}

TEST_F(ConfigurationTest, MissingFolderReadsEveryValueEmpty) {
  const std::string registry = dir_.path() + "no-such-folder/registry.reg";
  setenv("MORVANE_REGISTRY", registry.c_str(), 1);
  EXPECT_EQ(Read(), "'' is not a valid integer value");
  EXPECT_FALSE(dir_.Exists("no-such-folder"));
}

TEST_F(ConfigurationTest, NonTextTypesFailAndKeepEarlierValues) {
  static const struct {
    const char* bad_value;  // replaces the named value's line
    const char* name;
    const char* message;
    int values_kept;  // how many of path, script, timer were stored
  } cases[] = {
      {"\"path\"=dword:00000001", "path", "Invalid data type for 'path'", 0},
      {"\"script\"=hex:68,74", "script", "Invalid data type for 'script'", 1},
      {"\"timer\"=dword:0000001e", "timer", "Invalid data type for 'timer'", 2},
      {"\"timer\"=hex(7):33,00,30,00,00", "timer",
       "Invalid data type for 'timer'", 2},
      {"\"timer\"=hex(0):33", "timer", "Invalid data type for 'timer'", 2},
      {"\"LogPath\"=hex:2f", "LogPath", "Invalid data type for 'LogPath'", 3},
      {"\"LogFile\"=dword:00000000", "LogFile",
       "Invalid data type for 'LogFile'", 3},
      // A line that names a value but can't be parsed reads as a non-text
      // type, never as a silent default.
      {"\"timer\"=30", "timer", "Invalid data type for 'timer'", 2},
      {"\"script\"=\"http://unterminated", "script",
       "Invalid data type for 'script'", 1},
      {"\"path\"=dword:xyz", "path", "Invalid data type for 'path'", 0},
  };
  for (const auto& c : cases) {
    std::string lines;
    const struct {
      const char* name;
      const char* line;
    } good[] = {{"path", "\"path\"=\"/spool/\""},
                {"script", "\"script\"=\"http://srv/\""},
                {"timer", "\"timer\"=\"7\""},
                {"LogPath", "\"LogPath\"=\"/logs/\""},
                {"LogFile", "\"LogFile\"=\"svc.txt\""}};
    for (const auto& g : good) {
      lines += (std::string(g.name) == c.name ? c.bad_value : g.line);
      lines += "\n";
    }
    WriteRegistry(lines);
    config_ = Configuration{"old-path", "old-script", 99, "old-logpath",
                            "old-logfile"};
    EXPECT_EQ(Read(), c.message) << c.bad_value;
    EXPECT_EQ(config_.Path, c.values_kept > 0 ? "/spool/" : "old-path")
        << c.bad_value;
    EXPECT_EQ(config_.Script, c.values_kept > 1 ? "http://srv/" : "old-script")
        << c.bad_value;
    EXPECT_EQ(config_.TimerSeconds, c.values_kept > 2 ? 7 : 99) << c.bad_value;
    EXPECT_EQ(config_.LogFile, "old-logfile") << c.bad_value;
  }
}

TEST_F(ConfigurationTest, TextValuesAreTakenAsStored) {
  WriteRegistry(
      // REG_EXPAND_SZ is never expanded.
      "\"PATH\"=hex(2):25,54,45,4d,50,25,5c,73,70,6f,6f,6c,5c,00\n"
      // Text is cut at its first NUL.
      "\"Script\"=hex(1):61,62,00,63,64,00\n"
      "\"Timer\"=\"$1E\"\n"
      // Empty data of any type reads as a missing value.
      "\"logpath\"=hex:\n"
      "\"LOGFILE\"=\"\"\n"
      "; a comment, and a line that names nothing:\n"
      "garbage without a name\n");
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(config_.Path, "%TEMP%\\spool\\");
  EXPECT_EQ(config_.Script, "ab");
  EXPECT_EQ(config_.TimerSeconds, 30);
  EXPECT_EQ(config_.LogPath, platform::ExecutableFolder());
  EXPECT_EQ(config_.LogFile, "");
}

TEST_F(ConfigurationTest, LogPathDefaultsToTheExecutablesFolder) {
  WriteRegistry("\"timer\"=\"5\"\n");
  EXPECT_EQ(Read(), "");
  char exe[4096] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string folder(exe, static_cast<size_t>(n));
  folder.resize(folder.rfind('/') + 1);
  EXPECT_EQ(config_.LogPath, folder);
  EXPECT_EQ(config_.Path, "");
  EXPECT_EQ(config_.Script, "");
}

TEST_F(ConfigurationTest, RegistryFileSyntax) {
  WriteRegistry(
      "\"path\"=\"C:\\\\spool\\\\ \\\"quoted\\\"\"\n"
      "\"script\"=hex(2):68,74,74,\\\n"
      "  70,00\n"
      "\"timer\"=\"1\"\n"
      "\"timer\"=\"2\"   ; the later line wins\n"
      "\"LogFile\"=\"gone\"\n"
      "\"LogFile\"=-\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
      "\"LogPath\"=\"/not/ours/\"\n"
      "[hkey_local_machine\\software\\morvane\\]\n"
      "\"LogPath\"=\"/ours/\"\n");
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(config_.Path, "C:\\spool\\ \"quoted\"");
  EXPECT_EQ(config_.Script, "http");
  EXPECT_EQ(config_.TimerSeconds, 2);
  EXPECT_EQ(config_.LogPath, "/ours/");
  EXPECT_EQ(config_.LogFile, "");
}

TEST_F(ConfigurationTest, BytesFromHighHalfAreKept) {
  WriteRegistry(
      "\"path\"=\"/spool/\xC4\xE0\xED\xED\xFB\xE5/\"\n\"timer\"=\"1\"\r\n");
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(config_.Path, "/spool/\xC4\xE0\xED\xED\xFB\xE5/");
}

}  // namespace
}  // namespace morvane
