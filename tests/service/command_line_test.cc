#include "service/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

TEST(CommandLineTest, SwitchesChooseTheMode) {
  static const struct {
    const char* text;
    bool install, uninstall, silent, console, help, version;
  } cases[] = {
      // Both lead characters, any case, the whole name.
      {"/install", true, false, false, false, false, false},
      {"-INSTALL", true, false, false, false, false, false},
      {"/Install", true, false, false, false, false, false},
      {"-uninstall", false, true, false, false, false, false},
      {"/UnInstall", false, true, false, false, false, false},
      // Not switches: a longer or shorter name, no lead character, a doubled
      // or foreign lead character, the lead alone.
      {"/installs", false, false, false, false, false, false},
      {"/instal", false, false, false, false, false, false},
      {"INSTALL", false, false, false, false, false, false},
      {"--install", false, false, false, false, false, false},
      {"\\install", false, false, false, false, false, false},
      {"+install", false, false, false, false, false, false},
      {"/", false, false, false, false, false, false},
      {"-", false, false, false, false, false, false},
      {"", false, false, false, false, false, false},
      // INSTALL wins whatever the order.
      {"/install /uninstall", true, false, false, false, false, false},
      {"/uninstall /install", true, false, false, false, false, false},
      // SILENT counts only with one of them.
      {"/silent", false, false, false, false, false, false},
      {"-SILENT /install", true, false, true, false, false, false},
      {"/uninstall -Silent", false, true, true, false, false, false},
      {"/silentx /install", true, false, false, false, false, false},
      // Quotes group and vanish: a quoted switch is still a switch, but a
      // blank inside quotes makes one argument that matches nothing.
      {"\"/install\"", true, false, false, false, false, false},
      {"/in\"stall\"", true, false, false, false, false, false},
      {"\"/install /silent\"", false, false, false, false, false, false},
      {"\"/uninstall\" \"-silent\"", false, true, true, false, false, false},
      // Other arguments are ignored.
      {"foo /install bar", true, false, false, false, false, false},
      {"foo bar", false, false, false, false, false, false},
      {"  \t/install\t\t-silent  ", true, false, true, false, false, false},
      // The console switch is matched like the others.
      {"/console", false, false, false, true, false, false},
      {"-CONSOLE", false, false, false, true, false, false},
      {"console", false, false, false, false, false, false},
      {"/consoles", false, false, false, false, false, false},
      {"/console /install", true, false, false, true, false, false},
      // Help: four spellings, matched like the others; the GNU "--" form
      // only for help and version.
      {"-help", false, false, false, false, true, false},
      {"/HELP", false, false, false, false, true, false},
      {"-h", false, false, false, false, true, false},
      {"/H", false, false, false, false, true, false},
      {"/?", false, false, false, false, true, false},
      {"-?", false, false, false, false, true, false},
      {"--help", false, false, false, false, true, false},
      {"--Help", false, false, false, false, true, false},
      {"help", false, false, false, false, false, false},
      {"/helps", false, false, false, false, false, false},
      {"---help", false, false, false, false, false, false},
      {"--h", false, false, false, false, false, false},
      {"/??", false, false, false, false, false, false},
      {"-version", false, false, false, false, false, true},
      {"/Version", false, false, false, false, false, true},
      {"--version", false, false, false, false, false, true},
      {"-v", false, false, false, false, false, false},
      {"--console", false, false, false, false, false, false},
      // Help wins over the version; registration wins over both, as it
      // ignores every other argument.
      {"-version -help", false, false, false, false, true, false},
      {"/install /?", true, false, false, false, false, false},
      {"-uninstall --version", false, true, false, false, false, false},
      {"-console -help", false, false, false, true, true, false},
      // Unknown switches still mean service mode.
      {"-helpme --verbose /x", false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    CommandLine got = ParseCommandLine(SplitArguments(c.text));
    EXPECT_EQ(got.install, c.install) << "command line: [" << c.text << "]";
    EXPECT_EQ(got.uninstall, c.uninstall) << "command line: [" << c.text << "]";
    EXPECT_EQ(got.silent, c.silent) << "command line: [" << c.text << "]";
    EXPECT_EQ(got.console, c.console) << "command line: [" << c.text << "]";
    EXPECT_EQ(got.help, c.help) << "command line: [" << c.text << "]";
    EXPECT_EQ(got.version, c.version) << "command line: [" << c.text << "]";
  }
}

TEST(CommandLineTest, CheckIsAModeOfItsOwn) {
  static const struct {
    const char* text;
    bool check;
  } cases[] = {
      {"-check", true},
      {"/CHECK", true},
      {"--check", true},
      {"-console -check", true},
      {"check", false},
      {"/checks", false},
      {"---check", false},
      // Registration, help and version win, as for each other.
      {"-check /install", false},
      {"-check -uninstall", false},
      {"-check -help", false},
      {"--version -check", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseCommandLine(SplitArguments(c.text)).check, c.check)
        << "command line: [" << c.text << "]";
  }
}

TEST(CommandLineTest, SplitsAtBlanksWithQuotesGrouping) {
  static const struct {
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {"a b", {"a", "b"}},
      {"  a   b  ", {"a", "b"}},
      {"a\tb", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"a b\"y", {"xa by"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      // An unclosed quote runs to the end of the line.
      {"\"a b", {"a b"}},
      {"C:\\Program Files\\x", {"C:\\Program", "Files\\x"}},
      {"\"C:\\Program Files\\x\" /install",
       {"C:\\Program Files\\x", "/install"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitArguments(c.text), c.expected) << "text: [" << c.text << "]";
  }
}

TEST(CommandLineTest, SwitchNamesAreComparedOnlyInAscii) {
  // A byte above 0x7F never folds onto a letter of the name.
  EXPECT_FALSE(IsSwitch("/\xC9NSTALL", "install"));
  EXPECT_TRUE(IsSwitch("/iNsTaLl", "install"));
}

}  // namespace
}  // namespace morvane
