/*
 * Checks that RunRegistration installs or uninstalls the service through a factory that opens the
 * service manager, and that it reports each outcome with message boxes and an exit code. A
 * FakeDatabase writes each call, and its own close, into a DatabaseLog. A RecordingMessageBoxes
 * hook checks, while each box is up, that the database is still open. Table-driven cases cover
 * success, silent mode, failures with and without a system code, a manager that cannot be opened,
 * and the exact text of the application-error box.
 */
#include "service/registration.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/system_error.h"
#include "support/recording_message_boxes.h"

namespace morvane {
namespace {

using platform::MessageBoxKind;
using testing::RecordingMessageBoxes;
using testing::ShownBox;

// Passed to RunRegistration as the executable path. The fake's create entry is expected to end
// with it exactly.
constexpr char kExe[] = "/opt/morvane/bin/morvane";
// The boxes show the name in their own code page (UTF-8 on Linux).
const std::string kQuotedName =
    "\"" + platform::BoxTextFromUtf8(kDisplayName) + "\"";

// "System Error.  Code: <code>." CR LF and the system's own text for it.
std::string SystemError(std::uint32_t code) {
  // Built from the same platform lookup the code under test uses, so the expected text follows
  // whatever message the system gives for the code.
  return "System Error.  Code: " + std::to_string(code) + ".\r\n" +
         platform::SystemErrorText(code);
}

// What the registration did to the service manager, in order.
struct DatabaseLog {
  // Each entry is one call as text, such as "delete Morvane". The destructor appends "close", so a
  // correct run ends with that entry.
  std::vector<std::string> calls;
  // The constructor sets this and the destructor clears it. The box hook reads it to detect a
  // database released while a box was showing.
  bool open = false;
};

// A failure with `code`; 0 stands for a failed call that left no code.
ErrorCode Failure(std::uint32_t code) {
  // Mapping code 0 to FailedWithoutCode lets the "install failing without a code" case expect the
  // generic OS-function text instead of a numbered system error.
  return code == 0 ? ErrorCode::FailedWithoutCode() : ErrorCode(code);
}

// A service manager whose one operation fails with `fail_code` when
// `fails`.
class FakeDatabase final : public platform::ServiceDatabase {
 public:
  // Holds the log by reference. The log is declared before RunRegistration is called, so it
  // outlives the fake that RunRegistration owns.
  FakeDatabase(DatabaseLog& log, bool fails, std::uint32_t fail_code)
      : log_(log), fails_(fails), fail_code_(fail_code) {
    log_.open = true;
  }
  // Runs when RunRegistration drops its unique_ptr. The test then expects "close" as the last call
  // and open to be false.
  ~FakeDatabase() override {
    log_.calls.push_back("close");
    log_.open = false;
  }
  // Joins service name, display name and path into one string, so a single comparison checks all
  // three.
  ErrorCode Install(const platform::ServiceIdentity& identity) override {
    log_.calls.push_back("create " + identity.service_name + " / " +
                         identity.display_name + " / " +
                         identity.executable_path);
    // Install and Remove share one outcome: when fails_ is set, each call fails with the same
    // code.
    return fails_ ? Failure(fail_code_) : kOk;
  }
  ErrorCode Remove(const std::string& service_name) override {
    log_.calls.push_back("delete " + service_name);
    return fails_ ? Failure(fail_code_) : kOk;
  }

 private:
  DatabaseLog& log_;
  bool fails_;
  std::uint32_t fail_code_;
};

// Only the three mode flags are set; every other CommandLine field keeps its default.
CommandLine Mode(bool install, bool uninstall, bool silent) {
  CommandLine line;
  line.install = install;
  line.uninstall = uninstall;
  line.silent = silent;
  return line;
}

// Every case expects exit code 0, even when the operation fails and an error box is shown. Only a
// manager that cannot be opened yields 1.
TEST(RegistrationTest, BoxesAndExitCodeForEachOutcome) {
  const std::string create_call =
      std::string("create Morvane / ") + kDisplayName + " / " + kExe;
  const std::string install_failed =
      "Service " + kQuotedName + " failed to install with error: \"";
  const std::string uninstall_failed =
      "Service " + kQuotedName + " failed to uninstall with error: \"";
  const struct {
    const char* name;
    CommandLine line;
    bool fails;
    std::uint32_t code;
    std::vector<std::string> calls;
    std::vector<ShownBox> boxes;
  } cases[] = {
      {"install",
       Mode(true, false, false),
       false,
       0,
       {create_call, "close"},
       {{"Information", "Service installed successfully",
         MessageBoxKind::kInformation}}},
      {"silent install",
       Mode(true, false, true),
       false,
       0,
       {create_call, "close"},
       {}},
      {"install of a registered service",
       Mode(true, false, false),
       true,
       1073,
       {create_call, "close"},
       {{"Error", install_failed + SystemError(1073) + "\"",
         MessageBoxKind::kError}}},
      {"silent install still shows its failure",
       Mode(true, false, true),
       true,
       5,
       {create_call, "close"},
       {{"Error", install_failed + SystemError(5) + "\"",
         MessageBoxKind::kError}}},
      {"install failing without a code",
       Mode(true, false, false),
       true,
       0,
       {create_call, "close"},
       {{"Error", install_failed + "A call to an OS function failed\"",
         MessageBoxKind::kError}}},
      {"uninstall",
       Mode(false, true, false),
       false,
       0,
       {"delete Morvane", "close"},
       {{"Information", "Service uninstalled successfully",
         MessageBoxKind::kInformation}}},
      {"silent uninstall",
       Mode(false, true, true),
       false,
       0,
       {"delete Morvane", "close"},
       {}},
      {"uninstall of a missing service, silent",
       Mode(false, true, true),
       true,
       1060,
       {"delete Morvane", "close"},
       {{"Error", uninstall_failed + SystemError(1060) + "\"",
         MessageBoxKind::kError}}},
  };
  // Each iteration builds a fresh log and recorder, so calls and boxes from earlier cases cannot
  // leak in.
  for (const auto& c : cases) {
    DatabaseLog log;
    RecordingMessageBoxes boxes;
    // The manager's handle must stay open while any box is up.
    bool closed_under_a_box = false;
    // Called by the recorder while each box is open. OR-ing in !log.open keeps an early close
    // recorded across later boxes.
    boxes.while_open = [&] { closed_under_a_box |= !log.open; };
    // The factory hands RunRegistration ownership of a new fake that writes to this iteration's
    // log.
    int exit_code = RunRegistration(
        c.line, boxes,
        [&]() -> Result<std::unique_ptr<platform::ServiceDatabase>> {
          return std::unique_ptr<platform::ServiceDatabase>(
              std::make_unique<FakeDatabase>(log, c.fails, c.code));
        },
        kExe);
    EXPECT_EQ(exit_code, 0) << c.name;
    EXPECT_EQ(log.calls, c.calls) << c.name;
    // The database must already be closed when RunRegistration returns, on success and on failure
    // alike.
    EXPECT_FALSE(log.open) << c.name;
    EXPECT_FALSE(closed_under_a_box) << c.name;
    EXPECT_EQ(boxes.shown, c.boxes) << c.name;
  }
}

// The factory fails before any database exists, so neither create nor delete is attempted. Both
// install and uninstall must end in exactly one application-error box and exit code 1.
TEST(RegistrationTest, UnopenableManagerEndsWithTheApplicationErrorBox) {
  const struct {
    std::uint32_t code;
    std::string message_lines;
  } cases[] = {
      {5, SystemError(5) + ".\r\n"},
      {0, "A call to an OS function failed.\r\n"},
  };
  for (const auto& c : cases) {
    for (bool install : {true, false}) {
      RecordingMessageBoxes boxes;
      // Silent is set here, yet the box is still expected, so silent mode does not hide this
      // error.
      int exit_code = RunRegistration(
          Mode(install, !install, /*silent=*/true), boxes,
          [&]() -> Result<std::unique_ptr<platform::ServiceDatabase>> {
            return Failure(c.code);
          },
          kExe);
      EXPECT_EQ(exit_code, 1) << "code " << c.code;
      ASSERT_EQ(boxes.shown.size(), 1u) << "code " << c.code;
      EXPECT_EQ(boxes.shown[0].caption, "Application Error");
      EXPECT_EQ(boxes.shown[0].kind, MessageBoxKind::kApplicationError);
      // The address is upper-case hex with two digits per pointer byte, so the digit count follows
      // sizeof(void*): 16 on a 64-bit build.
      const std::regex form(
          "Exception EOSError in module morvane at [0-9A-F]{" +
          std::to_string(2 * sizeof(void*)) + "}\\.\r\n");
      const std::string& text = boxes.shown[0].text;
      std::smatch head;
      // match_continuous anchors the header at the start of the text, so head.length() marks where
      // the message lines begin.
      EXPECT_TRUE(std::regex_search(text, head, form,
                                    std::regex_constants::match_continuous))
          << text;
      // After the header, only the message line may remain: the system text or the generic text,
      // then a period and CR LF.
      EXPECT_EQ(text.substr(head.length()), c.message_lines) << text;
    }
  }
}

// The period is appended only when the message does not already end with one. An empty message
// therefore becomes a line holding just ".".
TEST(RegistrationTest, ApplicationErrorTextAddsOnlyAMissingPeriod) {
  static const struct {
    const char* message;
    const char* expected;
  } cases[] = {
      {"Access is denied",
       "Exception EOSError in module m.exe at 00000000000000FF.\r\n"
       "Access is denied.\r\n"},
      {"Already one.",
       "Exception EOSError in module m.exe at 00000000000000FF.\r\n"
       "Already one.\r\n"},
      {"", "Exception EOSError in module m.exe at 00000000000000FF.\r\n.\r\n"},
  };
  // The expected address 00000000000000FF is 0xFF padded to 16 digits, which only holds when
  // pointers are 8 bytes.
  if (sizeof(void*) != 8) GTEST_SKIP() << "texts written for 64-bit pointers";
  for (const auto& c : cases) {
    // 0xFF is used here only as the address to print in the header.
    EXPECT_EQ(ApplicationErrorText(c.message, "m.exe",
                                   reinterpret_cast<const void*>(0xFF)),
              c.expected)
        << "message: [" << c.message << "]";
  }
}

}  // namespace
}  // namespace morvane
