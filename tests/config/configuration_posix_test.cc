// The configuration read against registry files written by hand: what only
// the Linux store has (its file, its syntax, the lines it can't parse).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "base/exception.h"
#include "config/configuration.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

constexpr char kKeyLine[] = "[HKEY_LOCAL_MACHINE\\Software\\Morvane]\n";

class RegistryFileTest : public ::testing::Test {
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

  // Runs the read of the service's key and returns the message of the
  // error it raised, or "".
  std::string Read() {
    try {
      ReadConfiguration(platform::OpenMachineKey(kConfigurationKey), config_);
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string();
  }

  testing::TempDir dir_;
  std::string registry_;
  Configuration config_;
};

TEST_F(RegistryFileTest, MissingFileIsCreatedWithTheEmptyKeyAndTimerFails) {
  EXPECT_EQ(Read(), "'' is not a valid integer value");
  EXPECT_EQ(dir_.ReadFile("registry.reg"),
            std::string("REGEDIT4\n\n") + kKeyLine);
  // The second start reads the created key and fails the same way.
  EXPECT_EQ(Read(), "'' is not a valid integer value");
}

TEST_F(RegistryFileTest, MissingKeyIsAddedWithoutTouchingOtherKeys) {
  const std::string other =
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"timer\"=\"5\"";
  dir_.WriteFile("registry.reg", other);
  EXPECT_EQ(Read(), "'' is not a valid integer value");
  EXPECT_EQ(dir_.ReadFile("registry.reg"), other + "\n\n" + kKeyLine);
}

TEST_F(RegistryFileTest, MissingFolderReadsEveryValueEmpty) {
  const std::string registry = dir_.path() + "no-such-folder/registry.reg";
  setenv("MORVANE_REGISTRY", registry.c_str(), 1);
  EXPECT_EQ(Read(), "'' is not a valid integer value");
  EXPECT_FALSE(dir_.Exists("no-such-folder"));
}

TEST_F(RegistryFileTest, LinesThatCantBeParsedReadAsNonTextTypes) {
  // A line that names a value but can't be parsed is never a silent
  // default: reading it fails as a value of the wrong type would.
  static const struct {
    const char* bad_value;  // replaces the named value's line
    const char* message;
    int values_kept;  // how many of path, script, timer were stored
  } cases[] = {
      {"\"timer\"=30", "Invalid data type for 'timer'", 2},
      {"\"script\"=\"http://unterminated", "Invalid data type for 'script'", 1},
      {"\"path\"=dword:xyz", "Invalid data type for 'path'", 0},
  };
  for (const auto& c : cases) {
    const std::string bad = c.bad_value;
    const char* good[] = {"\"path\"=\"/spool/\"", "\"script\"=\"http://srv/\"",
                          "\"timer\"=\"7\""};
    std::string lines;
    for (const char* line : good) {
      const std::string name(line, std::string(line).find('='));
      lines += (bad.rfind(name, 0) == 0 ? bad : std::string(line)) + "\n";
    }
    WriteRegistry(lines);
    config_ = Configuration{"old-path", "old-script", 99, "", "", ""};
    EXPECT_EQ(Read(), c.message) << c.bad_value;
    EXPECT_EQ(config_.Path, c.values_kept > 0 ? "/spool/" : "old-path")
        << c.bad_value;
    EXPECT_EQ(config_.Script, c.values_kept > 1 ? "http://srv/" : "old-script")
        << c.bad_value;
    EXPECT_EQ(config_.TimerSeconds, c.values_kept > 2 ? 7 : 99) << c.bad_value;
  }
}

TEST_F(RegistryFileTest, RegistryFileSyntax) {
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
      "\"LogPath\"=\"/ours/\"\n"
      "; a comment, and a line that names nothing:\n"
      "garbage without a name\n");
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(config_.Path, "C:\\spool\\ \"quoted\"");
  EXPECT_EQ(config_.Script, "http");
  EXPECT_EQ(config_.TimerSeconds, 2);
  EXPECT_EQ(config_.LogPath, "/ours/");
  EXPECT_EQ(config_.LogFile, "");
}

TEST_F(RegistryFileTest, BytesAreTakenAsTheyStandWithCrLfLines) {
  WriteRegistry(
      "\"path\"=\"/spool/\xC4\xE0\xED\xED\xFB\xE5/\"\n\"timer\"=\"1\"\r\n");
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(config_.Path, "/spool/\xC4\xE0\xED\xED\xFB\xE5/");
  EXPECT_EQ(config_.TimerSeconds, 1);
}

}  // namespace
}  // namespace morvane
