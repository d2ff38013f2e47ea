// The built executable as its own installer, run as a real process against
// a temporary unit folder (MORVANE_BINARY names it): what it prints, its
// exit code, what it leaves in the folder, and that it never uploads.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

using testing::TempDir;

constexpr char kUnit[] = "Morvane.service";
constexpr char kLink[] = "multi-user.target.wants/Morvane.service";
constexpr uid_t kNobody = 65534;
// Exit codes of the child when it could not become the process under test.
constexpr int kCannotDropRights = 125;
constexpr int kCannotExec = 126;

std::string Binary() {
  const char* binary = std::getenv("MORVANE_BINARY");
  return binary != nullptr ? binary : "";
}

std::string LinkTarget(const std::string& path) {
  char buffer[4096];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? "<no link>" : std::string(buffer, n);
}

std::string UnitText(const std::string& binary) {
  return "[Unit]\n"
         "Description=QUELT: Транспортная служба\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=\"" +
         binary +
         "\"\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

struct Options {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // "NAME=value", added to ours
  bool as_nobody = false;
  int stdout_fd = -1;  // given: the child writes there and we don't read it
};

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// Starts the binary; the child's stdin is /dev/null.
pid_t Start(const Options& options, int out_write, int err_write) {
  std::vector<std::string> argv_text = {Binary()};
  argv_text.insert(argv_text.end(), options.arguments.begin(),
                   options.arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  // Built before the fork: the child may only call async-signal-safe code.
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    env_text.emplace_back(*entry);
  }
  env_text.insert(env_text.end(), options.environment.begin(),
                  options.environment.end());
  std::vector<char*> envp;
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid != 0) return pid;
  int null_fd = open("/dev/null", O_RDONLY);
  dup2(null_fd, STDIN_FILENO);
  dup2(out_write, STDOUT_FILENO);
  dup2(err_write, STDERR_FILENO);
  if (options.as_nobody && (setgroups(0, nullptr) != 0 ||
                            setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
    _exit(kCannotDropRights);
  }
  execve(argv[0], argv.data(), envp.data());
  _exit(kCannotExec);
}

// Reads both streams to their end (at most 60 s) and waits for the exit.
Outcome RunToEnd(const Options& options) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  pid_t pid = Start(options, out_pipe[1], err_pipe[1]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome outcome;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_streams = 2;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (open_streams > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, n);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  if (open_streams > 0) {
    ADD_FAILURE() << "the process did not end within 60 s";
    kill(pid, SIGKILL);
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

class RegistrationProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Binary().empty() || access(Binary().c_str(), X_OK) != 0) {
      GTEST_SKIP() << "MORVANE_BINARY does not name the built executable";
    }
    // No systemd is told about a temporary folder; MORVANE_REGISTRY keeps a
    // stray configuration read away from /etc.
    environment_ = {"MORVANE_UNIT_DIR=" + units_.path(),
                    "MORVANE_REGISTRY=" + units_.path() + "none.reg"};
  }

  Outcome Morvane(std::vector<std::string> arguments) {
    return RunToEnd(
        {.arguments = std::move(arguments), .environment = environment_});
  }

  TempDir units_;
  std::vector<std::string> environment_;
};

TEST_F(RegistrationProcessTest, InstallAgainUninstallAgain) {
  Outcome install = Morvane({"/install"});
  EXPECT_EQ(install.exit_code, 0);
  EXPECT_EQ(install.out, "Information: Service installed successfully\n");
  EXPECT_EQ(install.err, "");
  EXPECT_EQ(units_.ReadFile(kUnit), UnitText(Binary()));
  EXPECT_EQ(LinkTarget(units_.path() + kLink), units_.path() + kUnit);

  Outcome again = Morvane({"-INSTALL"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err,
            "Error: Service \"QUELT: Транспортная служба\" failed to install "
            "with error: \"System Error.  Code: 1073.\r\n"
            "The specified service already exists\"\n");
  EXPECT_EQ(units_.ReadFile(kUnit), UnitText(Binary()));
  EXPECT_EQ(LinkTarget(units_.path() + kLink), units_.path() + kUnit);

  Outcome uninstall = Morvane({"/Uninstall"});
  EXPECT_EQ(uninstall.exit_code, 0);
  EXPECT_EQ(uninstall.out, "Information: Service uninstalled successfully\n");
  EXPECT_EQ(uninstall.err, "");
  EXPECT_FALSE(units_.Exists(kUnit));
  EXPECT_EQ(LinkTarget(units_.path() + kLink), "<no link>");

  Outcome gone = Morvane({"-uninstall", "/silent"});
  EXPECT_EQ(gone.exit_code, 0);
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(gone.err,
            "Error: Service \"QUELT: Транспортная служба\" failed to "
            "uninstall with error: \"System Error.  Code: 1060.\r\n"
            "The specified service does not exist as an installed "
            "service\"\n");
}

TEST_F(RegistrationProcessTest, SilentPrintsNothingOnSuccess) {
  Outcome install = Morvane({"-install", "-silent"});
  EXPECT_EQ(install.exit_code, 0);
  EXPECT_EQ(install.out, "");
  EXPECT_EQ(install.err, "");
  EXPECT_EQ(units_.ReadFile(kUnit), UnitText(Binary()));

  Outcome uninstall = Morvane({"/silent", "/uninstall"});
  EXPECT_EQ(uninstall.exit_code, 0);
  EXPECT_EQ(uninstall.out, "");
  EXPECT_EQ(uninstall.err, "");
  EXPECT_FALSE(units_.Exists(kUnit));
}

TEST_F(RegistrationProcessTest, InstallWinsOverUninstall) {
  Outcome both = Morvane({"/uninstall", "/install"});
  EXPECT_EQ(both.exit_code, 0);
  EXPECT_EQ(both.out, "Information: Service installed successfully\n");
  EXPECT_EQ(units_.ReadFile(kUnit), UnitText(Binary()));
}

TEST_F(RegistrationProcessTest, UnwritableUnitFolderIsAnApplicationError) {
  Options options{.arguments = {"/install", "/silent"},
                  .environment = environment_};
  if (geteuid() == 0) {
    // Root may write anywhere; a user without the right is what matters.
    options.as_nobody = true;
  } else {
    ASSERT_EQ(chmod(units_.path().c_str(), 0555), 0);
  }
  Outcome outcome = RunToEnd(options);
  if (outcome.exit_code == kCannotDropRights) {
    GTEST_SKIP() << "this process may not switch to user 65534";
  }
  if (outcome.exit_code == kCannotExec) {
    GTEST_SKIP() << "user 65534 may not run " << Binary();
  }
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out, "");
  const std::string head = "Application Error: Exception EOSError in module " +
                           Binary().substr(Binary().rfind('/') + 1) + " at ";
  const std::string tail =
      ".\r\nSystem Error.  Code: 5.\r\nAccess is denied.\r\n";
  EXPECT_EQ(outcome.err.rfind(head, 0), 0u) << outcome.err;
  ASSERT_GE(outcome.err.size(), head.size() + tail.size()) << outcome.err;
  EXPECT_EQ(outcome.err.substr(outcome.err.size() - tail.size()), tail)
      << outcome.err;
  EXPECT_FALSE(units_.Exists(kUnit));
}

// A spool file and a configuration that would upload it every second to a
// receiver that takes it: the registration's box stays "open" (its output
// blocks on a full pipe) for several periods, and the file is still there
// afterwards. The same set-up in console mode then does upload the file, so
// the first half could have failed.
TEST_F(RegistrationProcessTest, NoUploadWhileABoxIsOpen) {
  testing::ScriptedServer receiver(
      {{.send = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
  TempDir spool;
  spool.WriteFile("order-18.txt", "payload\r\n");
  units_.WriteFile("morvane.reg",
                   "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Morvane]\r\n"
                   "\"path\"=\"" +
                       spool.path() +
                       "\"\r\n"
                       "\"script\"=\"" +
                       receiver.Url("/upload") +
                       "\"\r\n"
                       "\"timer\"=\"1\"\r\n"
                       "\"LogPath\"=\"" +
                       spool.path() +
                       "\"\r\n"
                       "\"LogFile\"=\"morvane.log\"\r\n");
  const std::vector<std::string> environment = {
      "MORVANE_UNIT_DIR=" + units_.path(),
      "MORVANE_REGISTRY=" + units_.path() + "morvane.reg"};

  int box[2];
  ASSERT_EQ(pipe2(box, O_CLOEXEC), 0);
  // Fill the pipe, so that the box's write blocks until we read.
  ASSERT_EQ(fcntl(box[1], F_SETFL, O_NONBLOCK), 0);
  const std::string filler(4096, 'x');
  size_t filled = 0;
  for (;;) {
    ssize_t n = write(box[1], filler.data(), filler.size());
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(fcntl(box[1], F_SETFL, 0), 0);

  int err_pipe[2];
  ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  pid_t pid = Start({.arguments = {"/install"}, .environment = environment},
                    box[1], err_pipe[1]);
  close(box[1]);
  close(err_pipe[1]);

  // Four periods of the configured timer while the box is up.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0)
      << "the registration ended although its box could not be shown";
  EXPECT_EQ(spool.ReadFile("order-18.txt"), "payload\r\n");

  // Close the box: drain the pipe, the process ends.
  std::string shown;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(box[0], buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, n);
  }
  close(box[0]);
  close(err_pipe[0]);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_GE(shown.size(), filled);
  EXPECT_EQ(shown.substr(filled),
            "Information: Service installed successfully\n");
  EXPECT_EQ(spool.ReadFile("order-18.txt"), "payload\r\n");
  EXPECT_EQ(receiver.Accepted(), 0u);
  // Nothing was started: no activity log either.
  EXPECT_FALSE(spool.Exists("morvane.log"));

  // The control: run as a service, the same configuration uploads the file.
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  pid_t service = Start({.arguments = {"-console"}, .environment = environment},
                        null_fd, null_fd);
  close(null_fd);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (spool.Exists("order-18.txt") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(service, SIGTERM);
  waitpid(service, &status, 0);
  EXPECT_FALSE(spool.Exists("order-18.txt"))
      << "the control run did not upload the file; the check above proves "
         "nothing";
  EXPECT_GE(receiver.Accepted(), 1u);
}

}  // namespace
}  // namespace morvane
