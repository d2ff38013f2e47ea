// The registration against a real unit folder, in process: what it writes,
// what it refuses, and that a failure leaves the folder as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/service_registration.h"
#include "service/registration.h"
#include "support/recording_message_boxes.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

using platform::MessageBoxKind;
using testing::RecordingMessageBoxes;
using testing::ShownBox;
using testing::TempDir;

// Both names are relative to the unit folder that SetUp points MORVANE_UNIT_DIR at; the link lives
// in the wants folder, where the enable step is expected to put it.
constexpr char kUnit[] = "Morvane.service";
constexpr char kLink[] = "multi-user.target.wants/Morvane.service";

// Builds the unit text expected in the folder; the caller passes `exec_start` already quoted and
// escaped, so each test states exactly how the executable path must appear.
std::string UnitText(const std::string& exec_start) {
  return "[Unit]\n"
         "Description=QUELT: Транспортная служба\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" +
         exec_start +
         "\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

// readlink does not add a terminating zero, so only the `n` bytes it reports are kept; any
// failure, such as no entry or an entry that is not a link, becomes "<no link>".
std::string LinkTarget(const std::string& path) {
  char buffer[4096];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? "<no link>" : std::string(buffer, n);
}

// `uninstall` is always the opposite of `install`, so exactly one of the two is set.
CommandLine Mode(bool install, bool silent) {
  CommandLine line;
  line.install = install;
  line.uninstall = !install;
  line.silent = silent;
  return line;
}

class UnitFolderTest : public ::testing::Test {
 protected:
  // Overwrites any earlier value so the registration writes only into this test's temporary
  // folder; TearDown removes the variable so later tests do not inherit it.
  void SetUp() override { setenv("MORVANE_UNIT_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("MORVANE_UNIT_DIR"); }

  // Returns the registration's exit code; the boxes it shows are recorded in `boxes_` for the test
  // to inspect.
  int Run(bool install, bool silent = false,
          const std::string& exe = "/usr/local/bin/morvane") {
    return RunRegistration(Mode(install, silent), boxes_,
                           &platform::OpenServiceDatabase, exe);
  }

  TempDir dir_;
  RecordingMessageBoxes boxes_;
};

// Install, a refused second install, uninstall, then a refused uninstall, each checked through the
// folder contents and the recorded boxes.
TEST_F(UnitFolderTest, InstallAndUninstallRoundTrip) {
  ASSERT_EQ(Run(/*install=*/true), 0);
  EXPECT_EQ(dir_.ReadFile(kUnit), UnitText("\"/usr/local/bin/morvane\""));
  EXPECT_EQ(LinkTarget(dir_.path() + kLink), dir_.path() + kUnit);
  EXPECT_EQ(
      boxes_.shown,
      (std::vector<ShownBox>{{"Information", "Service installed successfully",
                              MessageBoxKind::kInformation}}));

  // Again: refused with 1073, and the unit written first is kept as it was.
  boxes_.shown.clear();
  // A refused install still exits with 0, and the unit keeps the first path rather than
  // "/elsewhere/morvane".
  ASSERT_EQ(Run(/*install=*/true, /*silent=*/false, "/elsewhere/morvane"), 0);
  EXPECT_EQ(dir_.ReadFile(kUnit), UnitText("\"/usr/local/bin/morvane\""));
  EXPECT_EQ(LinkTarget(dir_.path() + kLink), dir_.path() + kUnit);
  EXPECT_EQ(boxes_.shown,
            (std::vector<ShownBox>{
                {"Error",
                 "Service \"QUELT: Транспортная служба\" failed to install "
                 "with error: \"System Error.  Code: 1073.\r\n"
                 "The specified service already exists\"",
                 MessageBoxKind::kError}}));

  boxes_.shown.clear();
  ASSERT_EQ(Run(/*install=*/false), 0);
  EXPECT_FALSE(dir_.Exists(kUnit));
  EXPECT_EQ(LinkTarget(dir_.path() + kLink), "<no link>");
  EXPECT_EQ(
      boxes_.shown,
      (std::vector<ShownBox>{{"Information", "Service uninstalled successfully",
                              MessageBoxKind::kInformation}}));

  boxes_.shown.clear();
  ASSERT_EQ(Run(/*install=*/false, /*silent=*/true), 0);
  EXPECT_EQ(boxes_.shown,
            (std::vector<ShownBox>{
                {"Error",
                 "Service \"QUELT: Транспортная служба\" failed to uninstall "
                 "with error: \"System Error.  Code: 1060.\r\n"
                 "The specified service does not exist as an installed "
                 "service\"",
                 MessageBoxKind::kError}}));
}

TEST_F(UnitFolderTest, SilentInstallWritesTheUnitWithoutABox) {
  ASSERT_EQ(Run(/*install=*/true, /*silent=*/true), 0);
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ(dir_.ReadFile(kUnit), UnitText("\"/usr/local/bin/morvane\""));
}

// A space needs only the quotes, '%' and '$' are doubled, and '"' and '\' get a backslash; for
// example "/opt/100%/morvane" must be written as "/opt/100%%/morvane" inside quotes.
TEST_F(UnitFolderTest, ExecStartKeepsAnyPathLiteral) {
  static const struct {
    const char* path;
    const char* exec_start;
  } cases[] = {
      {"/opt/my service/morvane", "\"/opt/my service/morvane\""},
      {"/opt/100%/morvane", "\"/opt/100%%/morvane\""},
      {"/opt/$HOME/morvane", "\"/opt/$$HOME/morvane\""},
      {"/opt/a\"b\\c/morvane", "\"/opt/a\\\"b\\\\c/morvane\""},
  };
  for (const auto& c : cases) {
    boxes_.shown.clear();
    ASSERT_EQ(Run(/*install=*/true, /*silent=*/true, c.path), 0) << c.path;
    EXPECT_TRUE(boxes_.shown.empty()) << c.path;
    EXPECT_EQ(dir_.ReadFile(kUnit), UnitText(c.exec_start)) << c.path;
    // Uninstalling after each case keeps the next install from being refused with 1073.
    ASSERT_EQ(Run(/*install=*/false, /*silent=*/true), 0) << c.path;
  }
}

// A dangling enable link left from elsewhere must be replaced by one to the new unit, without an
// error box.
TEST_F(UnitFolderTest, StaleEnableLinkIsReplaced) {
  ASSERT_EQ(mkdir((dir_.path() + "multi-user.target.wants").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/nowhere/Morvane.service", (dir_.path() + kLink).c_str()),
            0);
  ASSERT_EQ(Run(/*install=*/true, /*silent=*/true), 0);
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ(LinkTarget(dir_.path() + kLink), dir_.path() + kUnit);
}

// The error code is not pinned, only the message prefix; what matters is that the unit written
// before the failed link is removed and the blocking file is untouched.
TEST_F(UnitFolderTest, FailedEnableLeavesNoUnitBehind) {
  // A file where the wants folder should be: the link can't be made.
  dir_.WriteFile("multi-user.target.wants", "not a folder");
  ASSERT_EQ(Run(/*install=*/true, /*silent=*/true), 0);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].caption, "Error");
  // rfind starting at position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(boxes_.shown[0].text.rfind(
                "Service \"QUELT: Транспортная служба\" failed to install with "
                "error: \"System Error.  Code: ",
                0),
            0u)
      << boxes_.shown[0].text;
  EXPECT_FALSE(dir_.Exists(kUnit));
  EXPECT_EQ(dir_.ReadFile("multi-user.target.wants"), "not a folder");
}

// With a unit folder that does not exist, both modes exit with 1 and show an application error
// with code 3, and the folder is not created.
TEST_F(UnitFolderTest, MissingUnitFolderIsAnUncaughtError) {
  setenv("MORVANE_UNIT_DIR", (dir_.path() + "absent").c_str(), 1);
  for (bool install : {true, false}) {
    boxes_.shown.clear();
    EXPECT_EQ(Run(install), 1);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].caption, "Application Error");
    EXPECT_EQ(boxes_.shown[0].kind, MessageBoxKind::kApplicationError);
    const std::string tail =
        ".\r\nSystem Error.  Code: 3.\r\n"
        "The system cannot find the path specified.\r\n";
    const std::string& text = boxes_.shown[0].text;
    EXPECT_EQ(text.rfind("Exception EOSError in module morvane at ", 0), 0u)
        << text;
    // Checking the length first keeps substr from throwing when the text is shorter than the
    // expected tail.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  }
  EXPECT_FALSE(dir_.Exists("absent"));
}

}  // namespace
}  // namespace morvane
