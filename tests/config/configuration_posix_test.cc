// The configuration read against registry files written by hand: what only
// the Linux store has (its file, its syntax, the lines it can't parse).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>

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

  // Runs the read of the service's key and returns the message of its
  // failure, or "".
  std::string Read() {
    return ReadConfiguration(platform::OpenMachineKey(kConfigurationKey),
                             config_)
        .message();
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
    config_ = Configuration{"old-path", "old-script", 99, "", "", "", 99, ""};
    EXPECT_EQ(Read(), c.message) << c.bad_value;
    EXPECT_EQ(config_.spool_path, c.values_kept > 0 ? "/spool/" : "old-path")
        << c.bad_value;
    EXPECT_EQ(config_.script_url,
              c.values_kept > 1 ? "http://srv/" : "old-script")
        << c.bad_value;
    EXPECT_EQ(config_.timer_seconds, c.values_kept > 2 ? 7 : 99) << c.bad_value;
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
  EXPECT_EQ(config_.spool_path, "C:\\spool\\ \"quoted\"");
  EXPECT_EQ(config_.script_url, "http");
  EXPECT_EQ(config_.timer_seconds, 2);
  EXPECT_EQ(config_.log_path, "/ours/");
  EXPECT_EQ(config_.log_file, "");
}

TEST_F(RegistryFileTest, BytesAreTakenAsTheyStandWithCrLfLines) {
  WriteRegistry(
      "\"path\"=\"/spool/\xC4\xE0\xED\xED\xFB\xE5/\"\n\"timer\"=\"1\"\r\n");
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(config_.spool_path, "/spool/\xC4\xE0\xED\xED\xFB\xE5/");
  EXPECT_EQ(config_.timer_seconds, 1);
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// Text as Windows regedit exports it: UTF-16 LE after a byte order mark.
std::string Utf16LeExport(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

TEST_F(RegistryFileTest, ExportsFromWindowsAndFilesThatAreNoText) {
  enum class Make { kFile, kFifo };
  static const struct {
    const char* name;
    Make make;
    std::string bytes;
    const char* message;  // of the read; "" when it succeeds
    const char* path;     // the value read
  } cases[] = {
      {"UTF-16 LE export", Make::kFile,
       Utf16LeExport(u"Windows Registry Editor Version 5.00\r\n\r\n"
                     u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane]\r\n"
                     u"\"path\"=\"/spool/\u00C4\U0001F600/\"\r\n"
                     u"\"timer\"=\"3\"\r\n"),
       "", "/spool/\xC3\x84\xF0\x9F\x98\x80/"},
      {"UTF-8 export with a byte order mark", Make::kFile,
       "\xEF\xBB\xBF[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane]\r\n"
       "\"path\"=\"/spool/\"\r\n\"timer\"=\"3\"\r\n",
       "", "/spool/"},
      {"UTF-8 export", Make::kFile,
       "Windows Registry Editor Version 5.00\r\n\r\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane]\r\n"
       "\"path\"=\"/spool/\"\r\n\"timer\"=\"3\"\r\n",
       "", "/spool/"},
      // Without our key neither file gains an 8-bit section that would
      // spoil it; every value then reads empty.
      {"UTF-16 LE export of another key", Make::kFile,
       Utf16LeExport(u"Windows Registry Editor Version 5.00\r\n\r\n"
                     u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"),
       "'' is not a valid integer value", ""},
      {"UTF-16 BE file", Make::kFile, std::string("\xFE\xFF\0[\0H", 6),
       "'' is not a valid integer value", ""},
      {"FIFO", Make::kFifo, "", "is not a regular file", ""},
  };
  for (const auto& c : cases) {
    if (c.make == Make::kFifo) {
      ASSERT_EQ(mkfifo(registry_.c_str(), 0600), 0) << c.name;
    } else {
      dir_.WriteFile("registry.reg", c.bytes);
    }
    config_ = Configuration{};
    const std::string message = Read();  // returns: nothing waits on a FIFO
    if (c.make == Make::kFifo) {
      EXPECT_EQ(message, "Registry file " + registry_ + " " + c.message)
          << c.name;
    } else {
      EXPECT_EQ(message, c.message) << c.name;
      EXPECT_EQ(dir_.ReadFile("registry.reg"), c.bytes) << c.name;
    }
    EXPECT_EQ(config_.spool_path, c.path) << c.name;
    if (*c.message == '\0') {
      EXPECT_EQ(config_.timer_seconds, 3) << c.name;
    }
    std::remove(registry_.c_str());
  }
}

// Linux has no machine proxy and no data protection: "system" and a
// binary ProxyPassword fail the start with what to do instead.
TEST_F(RegistryFileTest, WhatOnlyWindowsHasFailsTheStart) {
  WriteRegistry("\"timer\"=\"3\"\n\"ProxyServer\"=\"system\"\n");
  EXPECT_EQ(Read(),
            "'system' is not a valid value for 'ProxyServer' here (The "
            "request is not supported): give the proxy as host:port");
  WriteRegistry(
      "\"timer\"=\"3\"\n\"ProxyServer\"=\"p.lan:3128\"\n"
      "\"ProxyUser\"=\"alice\"\n\"ProxyPassword\"=hex:01,00,00,00,d0\n");
  EXPECT_EQ(Read(),
            "'ProxyPassword' can not be unprotected: The request is not "
            "supported");
}

// A password in the file is as safe as the file: the key says when its
// group or all users may read it.
TEST_F(RegistryFileTest, TheKeySaysWhoElseMayReadTheFile) {
  WriteRegistry("\"timer\"=\"3\"\n");
  static const struct {
    mode_t mode;
    bool exposed;
  } cases[] = {{0600, false}, {0400, false}, {0640, true}, {0604, true},
               {0644, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(registry_.c_str(), c.mode), 0);
    const platform::RegistryKey key =
        platform::OpenMachineKey(kConfigurationKey);
    EXPECT_EQ(key.exposure().empty(), !c.exposed) << std::oct << c.mode;
    if (c.exposed) {
      EXPECT_EQ(key.exposure(), "Registry file " + registry_ +
                                    " can be read by its group or by all "
                                    "users (chmod 600 " +
                                    registry_ + ")");
    }
    EXPECT_EQ(key.location(),
              registry_ + ", key [HKEY_LOCAL_MACHINE\\Software\\Morvane]");
  }
}

}  // namespace
}  // namespace morvane
