// The help and version texts and where they go when nobody reads stdout.
#include "service/usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_message_boxes.h"

namespace morvane {
namespace {

using testing::RecordingMessageBoxes;
using testing::ShownBox;

TEST(UsageTest, NamesTheProgramEverySwitchAndTheSharedVariable) {
  const std::string text = UsageText("morvane.exe");
  // rfind from position 0 can only match at 0, so this is a prefix test.
  EXPECT_EQ(text.rfind("Usage: morvane.exe [switch]\n", 0), 0u) << text;
  for (const char* part :
       {"-install", "-uninstall", "-silent", "-console", "-check", "--check",
        "-help", "-h", "-?", "--help", "-version", "MORVANE_EVENTS_TO_STDERR",
        "Configuration:", "Activity log:", "\"ProxyServer\"",
        "\"ProxyUser\"", "\"ProxyPassword\"", "\"NoProxy\"",
        "\"KeepAlive\"", "\"Connections\""}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // With a final newline, every find below succeeds, so `end` is never npos and `end - start`
  // can't wrap.
  ASSERT_EQ(text.back(), '\n');
  // It fits an 80-column terminal.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // The newline is not counted. A line of 79 characters plus its newline fills 80 columns.
    EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
    start = end + 1;
  }
}

TEST(UsageTest, ListsEverySettingOnALineOfItsOwn) {
  const std::string text = UsageText("morvane");
  // The leading newline makes the heading open a line. The section runs up to the next blank line.
  const std::size_t settings = text.find("\nSettings ");
  ASSERT_NE(settings, std::string::npos) << text;
  const std::string section =
      text.substr(settings, text.find("\n\n", settings + 1) - settings);
  // Every value that the configuration read takes, as it is spelled in the
  // registry, each starting a line of the section, followed by what it is.
  for (const char* name : {"path", "script", "timer", "LogPath", "LogFile",
                           "timeout", "RejectedPath", "CAFile", "Watch"}) {
    // The newline, two spaces and trailing space make the name the whole first word of its row.
    // "path" can't match inside "LogPath" or "RejectedPath".
    const std::string row = std::string("\n  ") + name + " ";
    EXPECT_NE(section.find(row), std::string::npos) << name << "\n" << section;
  }
  EXPECT_NE(section.find("(required)"), std::string::npos) << section;
}

TEST(UsageTest, VersionIsTheProjectVersion) {
  // The macro is a string literal, joined to the others at compile time.
  EXPECT_EQ(VersionText(), "Morvane " MORVANE_EXPECTED_VERSION "\n");
}

TEST(UsageTest, WithoutAReaderOnStdoutTheTextGoesToAnInformationBox) {
  CommandLine help, version;
  help.help = true;
  version.version = true;
  std::string usage = UsageText("morvane.exe");
  // The box text lacks the usage text's final newline, as the version box text lacks one.
  usage.pop_back();
  static const struct {
    const CommandLine* command_line;
    const char* what;
  } cases[] = {{&help, "help"}, {&version, "version"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMessageBoxes boxes;
    // With to_stdout false, RunHelp shows one information box and returns 0.
    EXPECT_EQ(RunHelp(*c.command_line, "morvane.exe", boxes,
                      /*to_stdout=*/false),
              0);
    const std::string text =
        c.command_line->help ? usage : "Morvane " MORVANE_EXPECTED_VERSION;
    EXPECT_EQ(boxes.shown,
              (std::vector<ShownBox>{
                  {"Morvane", text, platform::MessageBoxKind::kInformation}}));
  }
}

}  // namespace
}  // namespace morvane
