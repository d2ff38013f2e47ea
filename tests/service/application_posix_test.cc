// The built program as a real process: console mode from start to stop
// under signals, a start without "timer", a start outside any service
// manager, and systemd mode talking to a notify socket the test owns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_server.h"
#include "support/service_registry.h"
#include "support/temp_dir.h"

// The child's environment is built from this list of the test process's own variables, so that the
// program sees PATH and the rest as the test does.
extern char** environ;

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScriptedServer;
using Sequence = std::vector<std::string>;

// A complete HTTP/1.0 answer whose two-byte body "ok" matches its Content-Length, so the program
// can read it to the end.
constexpr char kOkReply[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// An empty result makes every ProgramTest skip in SetUp, so nothing below runs without a built
// program.
std::string Binary() {
  const char* binary = std::getenv("MORVANE_BINARY");
  return binary != nullptr ? binary : "";
}

// Counts matches that do not overlap, because each search resumes after the whole match:
// CountOf("aaaa", "aa") is 2, not 3.
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// The program started with `arguments` and the test's environment, less the
// variables that choose a mode, plus `extra`; under `wrapper` (a command
// found on PATH that runs the rest) where one is given. Its stdout and
// stderr are collected as they come.
class ChildProcess {
 public:
  // Three variables are dropped from the inherited environment and only come back through `extra`,
  // so a mode set in the test's own shell never leaks into a case that does not ask for it.
  ChildProcess(const Sequence& arguments, const Sequence& extra,
               const Sequence& wrapper = {}) {
    Sequence env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string setting = *entry;
      if (setting.rfind("NOTIFY_SOCKET=", 0) == 0 ||
          setting.rfind("MORVANE_EVENTS_TO_STDERR=", 0) == 0 ||
          setting.rfind("MORVANE_REGISTRY=", 0) == 0) {
        continue;
      }
      env_text.push_back(setting);
    }
    env_text.insert(env_text.end(), extra.begin(), extra.end());
    // With a wrapper, argv[0] is the wrapper's command and the program's path follows it as an
    // ordinary argument, which the wrapper then runs.
    Sequence argv_text = wrapper;
    argv_text.push_back(Binary());
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    // These pointers point into the strings of argv_text and env_text, which live until the end of
    // the constructor, so they stay valid through posix_spawnp as long as neither vector changes
    // in between.
    for (std::string& a : argv_text) argv.push_back(a.data());
    for (std::string& e : env_text) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps the pipe ends themselves out of the child; only the copies that dup2
    // makes as descriptors 1 and 2 survive the exec.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so the program can never block on a read from the test's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The test process may have the control signals blocked; the child
    // starts with none blocked, as under a service manager.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A group of its own, so that a wrapper's children go with it.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Without these flags the mask and the group set above are ignored by posix_spawn.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    // posix_spawnp searches PATH for argv[0], so a wrapper such as strace can be named without its
    // path.
    spawned_ = posix_spawnp(&pid_, argv[0], &actions, &attributes,
                            argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must close its write ends; otherwise the readers would never see end of file and
    // the joins in WaitForExit and the destructor would wait forever.
    close(out[1]);
    close(err[1]);
    // The readers start even when the spawn failed; with both write ends closed they then see end
    // of file at once and end.
    readers_.emplace_back([this, fd = out[0]] { Collect(fd, &stdout_); });
    readers_.emplace_back([this, fd = err[0]] { Collect(fd, &stderr_); });
  }

  // Kills the whole process group, not just the program, then reaps it; the readers are joined
  // afterwards, when every writer of the pipes is gone.
  ~ChildProcess() {
    if (spawned_ && !exited_) {
      // Since the child was put into a group whose id equals its pid, the negative pid reaches it
      // and any process a wrapper started.
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (std::thread& reader : readers_) reader.join();
  }

  bool spawned() const { return spawned_; }
  // To the program, and to a wrapper with it.
  void Signal(int signal) { kill(-pid_, signal); }

  // Waits until stderr holds `text` `count` times.
  bool WaitForStderr(const std::string& text, int count = 1,
                     std::chrono::milliseconds timeout = 20s) {
    // The predicate is checked again after each notify from a reader, and wait_for returns false
    // only when the timeout passes with fewer than `count` matches.
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, timeout,
                             [&] { return CountOf(stderr_, text) >= count; });
  }

  // The exit code, or -1 when the process did not end by itself in time
  // (it is then killed).
  int WaitForExit(std::chrono::milliseconds timeout = 20s) {
    // Polls with WNOHANG every 10 ms instead of blocking, so that a program that hangs costs at
    // most `timeout` and is then killed with its group.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        exited_ = true;
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    // The readers are joined only after a normal exit; after a timeout the destructor joins them,
    // since exited_ is set in both paths.
    exited_ = true;
    for (std::thread& reader : readers_) reader.join();
    readers_.clear();
    // A process that a signal ended also gives -1, the same value as a timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Stdout() {
    std::lock_guard<std::mutex> lock(mu_);
    return stdout_;
  }
  std::string Stderr() {
    std::lock_guard<std::mutex> lock(mu_);
    return stderr_;
  }

 private:
  // Reads until end of file or an error; each chunk is appended under mu_ and wakes WaitForStderr,
  // which counts again on the whole text so far.
  void Collect(int fd, std::string* into) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      std::lock_guard<std::mutex> lock(mu_);
      into->append(buffer, static_cast<std::size_t>(got));
      changed_.notify_all();
    }
    close(fd);
  }

  // Meaningful only when spawned_ is true; otherwise the kills in Signal and the destructor must
  // not be reached with it.
  pid_t pid_ = -1;
  bool spawned_ = false;
  // Set once the child is reaped, so the destructor neither kills a reused pid nor waits a second
  // time.
  bool exited_ = false;
  // Guards stdout_ and stderr_, which the reader threads write while the test thread reads them.
  std::mutex mu_;
  std::condition_variable changed_;
  std::string stdout_, stderr_;
  std::vector<std::thread> readers_;
};

// The log's lines without their time stamps.
Sequence LogLinesOf(const std::string& text) {
  Sequence lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // The first 19 characters of each line are dropped, so the expected lines keep the space that
    // follows them; a line shorter than that is kept whole.
    lines.push_back(line.size() >= 19 ? line.substr(19) : line);
    start = end + 1;
  }
  return lines;
}

class ProgramTest : public ::testing::Test {
 protected:
  // The spool and logs folders are made here because the tests expect the program to look for them
  // under the test folder, as the missing-folder test shows in its warnings.
  void SetUp() override {
    if (Binary().empty()) GTEST_SKIP() << "MORVANE_BINARY is not set";
    fs::create_directory(dir_.path() + "spool");
    fs::create_directory(dir_.path() + "logs");
  }

  // An empty `timer_line` leaves the timer value out, which the start-failure tests use to make
  // the start fail.
  void Configure(const std::string& url, const std::string& timer_line) {
    dir_.WriteFile(
        "registry.reg",
        testing::ServiceRegistry(dir_.path(), url, timer_line, "activity.log"));
  }

  // ChildProcess strips any inherited MORVANE_REGISTRY, so this setting is the only one the
  // program sees.
  std::string RegistrySetting() const {
    return "MORVANE_REGISTRY=" + dir_.path() + "registry.reg";
  }

  Sequence LogLines() const {
    return LogLinesOf(dir_.ReadFile("logs/activity.log"));
  }

  // Polls `condition` every 10 ms for up to 20 s; false means it never held in that time.
  bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  testing::TempDir dir_;
};

// The counts passed to WaitForStderr are totals so far: the second RUNNING follows the continue,
// the third the SIGHUP, which reports RUNNING again without any pending step.
TEST_F(ProgramTest, ConsoleRunUploadsAndAnswersEverySignal) {
  ScriptedServer server({{kOkReply}});
  Configure(server.Url("/take"), "\"timer\"=\"1\"\n");
  dir_.WriteFile("spool/g.txt", "line one\r\nline two\r\n");

  ChildProcess program({"-console"}, {RegistrySetting()});
  ASSERT_TRUE(program.spawned());
  ASSERT_TRUE(program.WaitForStderr("status: SERVICE_RUNNING checkpoint 0"))
      << program.Stderr();
  // The spool file going away is the sign that its upload was answered.
  EXPECT_TRUE(Eventually([&] { return !dir_.Exists("spool/g.txt"); }));
  program.Signal(SIGUSR1);
  EXPECT_TRUE(program.WaitForStderr("status: SERVICE_PAUSED checkpoint 0"));
  program.Signal(SIGUSR2);
  EXPECT_TRUE(program.WaitForStderr("status: SERVICE_RUNNING checkpoint 0", 2));
  program.Signal(SIGHUP);
  EXPECT_TRUE(program.WaitForStderr("status: SERVICE_RUNNING checkpoint 0", 3));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(), 0);

  // The whole stderr is compared, so each signal must give exactly the status lines shown, in this
  // order, and nothing else.
  EXPECT_EQ(program.Stderr(),
            "status: SERVICE_START_PENDING checkpoint 1\n"
            "status: SERVICE_START_PENDING checkpoint 2\n"
            "status: SERVICE_RUNNING checkpoint 0\n"
            "status: SERVICE_PAUSE_PENDING checkpoint 0\n"
            "status: SERVICE_PAUSED checkpoint 0\n"
            "status: SERVICE_CONTINUE_PENDING checkpoint 0\n"
            "status: SERVICE_RUNNING checkpoint 0\n"
            "status: SERVICE_RUNNING checkpoint 0\n"
            "status: SERVICE_STOP_PENDING checkpoint 0\n"
            "status: SERVICE_STOPPED checkpoint 0\n");
  EXPECT_EQ(program.Stdout(), "");
  EXPECT_EQ(LogLines(),
            (Sequence{" Morvex started", " g.txt", " Morvex stopped"}));
  ASSERT_EQ(server.Connections().size(), 1u);
  // The spool file has CRLF line ends; the server is expected to have received them as plain LF.
  EXPECT_NE(server.Connections()[0].received.find("line one\nline two\n"),
            std::string::npos);
}

TEST_F(ProgramTest, StopAndShutdownSignals) {
  static const struct {
    int signal;
    Sequence log;
  } cases[] = {
      {SIGTERM, {" Morvex started", " Morvex stopped"}},
      {SIGINT, {" Morvex started", " Morvex stopped"}},
      // A system shutdown runs no stop handler.
      {SIGPWR, {" Morvex started"}},
  };
  // Each case starts a new program on a new log, so a log line left by an earlier case can't count
  // toward this one.
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    fs::remove(dir_.path() + "logs/activity.log");
    // The test expects nothing to be listening on port 9; these cases need only a start and a
    // stop, never an upload.
    Configure("http://127.0.0.1:9/", "\"timer\"=\"1\"\n");
    // "/CONSOLE" is a second spelling of the console switch, accepted as "-console" is.
    ChildProcess program({"/CONSOLE"}, {RegistrySetting()});
    ASSERT_TRUE(program.spawned());
    ASSERT_TRUE(program.WaitForStderr("status: SERVICE_RUNNING checkpoint 0"));
    program.Signal(c.signal);
    EXPECT_EQ(program.WaitForExit(), 0);
    // The stop statuses are required even for SIGPWR, where the log shows no stopped line.
    EXPECT_EQ(CountOf(program.Stderr(),
                      "status: SERVICE_STOP_PENDING "
                      "checkpoint 0\nstatus: "
                      "SERVICE_STOPPED checkpoint 0\n"),
              1)
        << program.Stderr();
    EXPECT_EQ(LogLines(), c.log);
  }
}

TEST_F(ProgramTest, ConsoleStartWithoutTimerShowsTheEventAndEnds) {
  Configure("http://127.0.0.1:9/", "");
  ChildProcess program({"-console"}, {RegistrySetting()});
  ASSERT_TRUE(program.spawned());
  // A failed start is a failed run for scripts and systemd alike.
  EXPECT_EQ(program.WaitForExit(), 1);
  EXPECT_EQ(program.Stderr(),
            "status: SERVICE_START_PENDING checkpoint 1\n"
            "status: SERVICE_START_PENDING checkpoint 2\n"
            "event Morvane: Service failed on start: '' is not a valid "
            "integer value\n"
            "status: SERVICE_STOPPED checkpoint 0\n");
  // A failed start writes no activity log at all.
  EXPECT_TRUE(fs::is_empty(dir_.path() + "logs"));
}

// The warning text for the log file is the system text for a missing file; the status lines show
// the run still reaches RUNNING and stops normally.
TEST_F(ProgramTest, AMissingSpoolOrLogFolderIsWarnedAndTheRunGoesOn) {
  Configure("http://127.0.0.1:9/", "\"timer\"=\"1\"\n");
  fs::remove(dir_.path() + "spool");
  fs::remove(dir_.path() + "logs");
  ChildProcess program({"-console"}, {RegistrySetting()});
  ASSERT_TRUE(program.spawned());
  ASSERT_TRUE(program.WaitForStderr("status: SERVICE_RUNNING checkpoint 0"))
      << program.Stderr();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(), 0);
  EXPECT_EQ(program.Stderr(),
            "status: SERVICE_START_PENDING checkpoint 1\n"
            "status: SERVICE_START_PENDING checkpoint 2\n"
            "event Morvane: Spool folder " +
                dir_.path() +
                "spool/ does not exist\n"
                "event Morvane: Log folder " +
                dir_.path() +
                "logs/ does not exist\n"
                "event Morvane: Activity log " +
                dir_.path() +
                "logs/activity.log can not be written: The system cannot "
                "find the file specified\n"
                "status: SERVICE_RUNNING checkpoint 0\n"
                "status: SERVICE_STOP_PENDING checkpoint 0\n"
                "status: SERVICE_STOPPED checkpoint 0\n");
}

TEST_F(ProgramTest, HelpAndVersionPrintAndEndWithoutTouchingAnything) {
  static const struct {
    const char* argument;
    const char* starts_with;
  } cases[] = {
      {"-help", "Usage: morvane [switch]\n"},
      {"/?", "Usage: morvane [switch]\n"},
      {"-h", "Usage: morvane [switch]\n"},
      {"--help", "Usage: morvane [switch]\n"},
      {"/HELP", "Usage: morvane [switch]\n"},
      {"-version", "Morvane " MORVANE_EXPECTED_VERSION "\n"},
      {"--version", "Morvane " MORVANE_EXPECTED_VERSION "\n"},
  };
  // The spool file is checked after each case to show that help and version never process the
  // spool.
  dir_.WriteFile("spool/h.txt", "kept\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // Even with a notify socket set, nothing starts.
    ChildProcess program({c.argument}, {RegistrySetting(),
                                        "NOTIFY_SOCKET=" + dir_.path() + "n"});
    ASSERT_TRUE(program.spawned());
    EXPECT_EQ(program.WaitForExit(), 0);
    const std::string out = program.Stdout();
    EXPECT_EQ(out.rfind(c.starts_with, 0), 0u) << out;
    EXPECT_EQ(program.Stderr(), "");
    EXPECT_FALSE(dir_.Exists("registry.reg"));
    EXPECT_EQ(dir_.ReadFile("spool/h.txt"), "kept\n");
  }
  // The usage names what is particular to Linux.
  ChildProcess program({"-help"}, {});
  ASSERT_TRUE(program.spawned());
  EXPECT_EQ(program.WaitForExit(), 0);
  for (const char* part :
       {"MORVANE_REGISTRY", "/etc/morvane/registry.reg", "MORVANE_UNIT_DIR",
        "/etc/systemd/system", "MORVANE_EVENTS_TO_STDERR",
        "journalctl -t Morvane"}) {
    EXPECT_NE(program.Stdout().find(part), std::string::npos) << part;
  }
}

// The check as a process: each step on stdout, exit code 0 or 1, nothing
// posted, no log written, the spool folder untouched.
TEST_F(ProgramTest, CheckPrintsEachStepAndExitsOneOnAFailure) {
  // The server is started once and reused by both listening cases.
  ScriptedServer server({{kOkReply}});
  dir_.WriteFile("spool/c.txt", "kept\n");
  static const struct {
    const char* argument;
    bool listening;
    int exit_code;
    const char* failing;  // the start of the failing line
  } cases[] = {
      {"-check", true, 0, nullptr},
      {"--check", true, 0, nullptr},
      {"/CHECK", false, 1, "FAIL  Connection to 127.0.0.1:9: 127.0.0.1 port 9: "
                           "Socket Error # 10061 Connection refused. -- fix: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    Configure(c.listening ? server.Url("/take") : "http://127.0.0.1:9/",
              "\"timer\"=\"1\"\n");
    ChildProcess program({c.argument}, {RegistrySetting()});
    ASSERT_TRUE(program.spawned());
    EXPECT_EQ(program.WaitForExit(), c.exit_code);
    const std::string out = program.Stdout();
    EXPECT_EQ(out.rfind("ok    Configuration " + dir_.path() +
                            "registry.reg, key "
                            "[HKEY_LOCAL_MACHINE\\Software\\Morvane]: read "
                            "as a start reads it\n",
                        0),
              0u)
        << out;
    // The first ok line is at the start of stdout with no newline before it, so these counts leave
    // it out: passing gives 1 + 6 = 7 ok lines, failing gives 1 + 5 ok and one FAIL, still 7
    // checks.
    EXPECT_EQ(CountOf(out, "\nok    "), c.failing ? 5 : 6) << out;
    if (c.failing != nullptr) {
      EXPECT_NE(out.find(std::string("\n") + c.failing), std::string::npos)
          << out;
      EXPECT_NE(out.find("\n1 of 7 checks failed.\n"), std::string::npos)
          << out;
    } else {
      EXPECT_NE(out.find("\nAll 7 checks passed.\n"), std::string::npos)
          << out;
    }
    EXPECT_EQ(program.Stderr(), "");
  }
  EXPECT_TRUE(fs::is_empty(dir_.path() + "logs"));
  EXPECT_EQ(dir_.ReadFile("spool/c.txt"), "kept\n");
  // Every connection the check opened must be closed, and each must have carried no bytes, so the
  // check never posts.
  ASSERT_TRUE(server.WaitForClientClose(1, 10s));
  for (const testing::ConnectionRecord& connection : server.Connections()) {
    EXPECT_EQ(connection.received, "");
  }
}

TEST_F(ProgramTest, NoSwitchOutsideAServiceManagerTouchesNothing) {
  // In these runs the event source is the executable's file name, not "Morvane" as in the other
  // tests.
  const std::string executable = fs::path(Binary()).filename().string();
  static const struct {
    bool echo;
    const char* argument;  // nullptr for none
    const char* expected_stderr;
  } cases[] = {
      {false, nullptr, ""},
      {true, nullptr,
       "event %s: The service process could not connect to the service "
       "controller\n"},
      // Unknown switches, near the help's, change nothing.
      {false, "-helpme", ""},
      {true, "--verbose",
       "event %s: The service process could not connect to the service "
       "controller\n"},
  };
  dir_.WriteFile("spool/h.txt", "kept\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.echo ? "events echoed" : "silent");
    SCOPED_TRACE(c.argument != nullptr ? c.argument : "no argument");
    // Without NOTIFY_SOCKET and without a console switch, the program must end with exit code 0
    // and change nothing.
    Sequence env = {RegistrySetting()};
    if (c.echo) env.push_back("MORVANE_EVENTS_TO_STDERR=1");
    ChildProcess program(
        c.argument != nullptr ? Sequence{c.argument} : Sequence{}, env);
    ASSERT_TRUE(program.spawned());
    EXPECT_EQ(program.WaitForExit(), 0);
    std::string expected = c.expected_stderr;
    // "%s" in the expected text is replaced by the executable's file name, found from
    // MORVANE_BINARY.
    if (const std::size_t at = expected.find("%s"); at != std::string::npos) {
      expected.replace(at, 2, executable);
    }
    EXPECT_EQ(program.Stderr(), expected);
    EXPECT_EQ(program.Stdout(), "");
    // Not even the configuration was read: its file would have been made.
    EXPECT_FALSE(dir_.Exists("registry.reg"));
    EXPECT_EQ(dir_.ReadFile("spool/h.txt"), "kept\n");
    EXPECT_TRUE(fs::is_empty(dir_.path() + "logs"));
  }
}

// A datagram socket in the test's hands, as systemd holds one.
class NotifySocket {
 public:
  // A name starting with '@' becomes an abstract socket: the first byte is set to NUL and the
  // length leaves out a terminating NUL, while a path name's length counts its NUL, as systemd's
  // NOTIFY_SOCKET convention has it.
  explicit NotifySocket(const std::string& name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                               (name[0] == '@' ? 0 : 1));
    // When bind fails, bound() is false and the tests assert on that before using the socket.
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~NotifySocket() { close(fd_); }
  bool bound() const { return bound_; }

  // The next datagram, or "" when none comes in time.
  std::string Receive(std::chrono::milliseconds timeout = 20s) {
    // poll returns 1 when a datagram is waiting; a timeout or an error gives "", which a test then
    // compares against the expected text.
    pollfd fds = {fd_, POLLIN, 0};
    if (poll(&fds, 1, static_cast<int>(timeout.count())) != 1) return "";
    char buffer[4096];
    // Each recv takes one whole datagram, so one call gives one message of the program.
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(ProgramTest, SystemdModeNotifiesReadyAndStopping) {
  Configure("http://127.0.0.1:9/", "\"timer\"=\"1\"\n");
  // A path socket and an abstract socket; the pid in the abstract name keeps parallel test runs
  // apart.
  const std::string names[] = {
      dir_.path() + "notify",
      "@morvane-test-" + std::to_string(getpid()),
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    fs::remove(dir_.path() + "logs/activity.log");
    NotifySocket notify(name);
    ASSERT_TRUE(notify.bound());
    ChildProcess program({}, {RegistrySetting(), "NOTIFY_SOCKET=" + name});
    ASSERT_TRUE(program.spawned());
    Sequence received;
    // SIGTERM is sent only after three datagrams, the last with READY=1, so the stop always comes
    // after the program reports it is running.
    for (int i = 0; i < 3; ++i) received.push_back(notify.Receive());
    program.Signal(SIGTERM);
    for (int i = 0; i < 2; ++i) received.push_back(notify.Receive());
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(received, (Sequence{"STATUS=SERVICE_START_PENDING",
                                  "STATUS=SERVICE_START_PENDING",
                                  "STATUS=SERVICE_RUNNING\nREADY=1",
                                  "STATUS=SERVICE_STOP_PENDING\nSTOPPING=1",
                                  "STATUS=SERVICE_STOPPED"}));
    EXPECT_EQ(program.Stderr(), "");
    EXPECT_EQ(LogLines(), (Sequence{" Morvex started", " Morvex stopped"}));
  }
}

TEST_F(ProgramTest, SystemdModeFailedStartExitsOneWithoutReady) {
  Configure("http://127.0.0.1:9/", "");
  const std::string name = dir_.path() + "notify";
  NotifySocket notify(name);
  ASSERT_TRUE(notify.bound());
  // Events go to stderr here so that the failure event can be compared; in systemd mode the status
  // lines do not go to stderr.
  ChildProcess program({}, {RegistrySetting(), "NOTIFY_SOCKET=" + name,
                            "MORVANE_EVENTS_TO_STDERR=1"});
  ASSERT_TRUE(program.spawned());
  Sequence received;
  for (int i = 0; i < 3; ++i) received.push_back(notify.Receive());
  // systemd marks the unit failed by this exit code.
  EXPECT_EQ(program.WaitForExit(), 1);
  EXPECT_EQ(received, (Sequence{"STATUS=SERVICE_START_PENDING",
                                "STATUS=SERVICE_START_PENDING",
                                "STATUS=SERVICE_STOPPED"}));
  // Nothing more was sent: no READY=1, ever. The process has ended, so a
  // datagram it sent would be waiting already.
  EXPECT_EQ(notify.Receive(std::chrono::milliseconds(0)), "");
  EXPECT_EQ(program.Stderr(),
            "event Morvane: Service failed on start: '' is not a valid "
            "integer value\n");
}

// A producer that opens a sent file for appending just as the service
// deletes it waits in its open for the service's lease to go, then writes.
// What it writes must never land in a file without a name: the file stays
// and its whole text goes out at the next tick. strace holds the service's
// first rename (the step that takes the name away) for three seconds, so
// that the producer surely comes in that window.
TEST_F(ProgramTest, AWriterComingWhileTheFileIsDeletedLosesNothing) {
  // std::system runs a shell; a nonzero result means strace can't be run and the test is skipped
  // rather than failed.
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  ScriptedServer server({{kOkReply}});
  Configure(server.Url("/take"), "\"timer\"=\"1\"\n");
  dir_.WriteFile("spool/order.txt", "first\n");
  // -f follows the program from strace, and the inject rule delays only the first renameat2 call,
  // by 3000000 microseconds, three seconds.
  ChildProcess program(
      {"-console"}, {RegistrySetting()},
      {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat2",
       "-e", "inject=renameat2:delay_enter=3000000:when=1"});
  ASSERT_TRUE(program.spawned());
  // The first request reaching the server means the program is about to delete the file.
  ASSERT_TRUE(server.WaitForRequest(0, 20s)) << program.Stderr();
  // The answer is out; the delete is under way and held before its rename.
  std::this_thread::sleep_for(1s);
  const std::string name = dir_.path() + "spool/order.txt";
  // Without O_CREAT this open succeeds only while the file still has its name in the folder.
  const int fd = open(name.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(write(fd, "second\n", 7), 7);
  close(fd);

  // The next tick posts the whole file.
  EXPECT_TRUE(Eventually([&] {
    const std::vector<testing::ConnectionRecord> posts = server.Connections();
    return posts.size() >= 2 &&
           posts.back().received.find("first\nsecond\n") != std::string::npos;
  }));
  EXPECT_TRUE(Eventually([&] { return !dir_.Exists("spool/order.txt"); }));
  program.Signal(SIGTERM);
  // The exit code is strace's own, so it is not compared.
  program.WaitForExit();  // strace's own exit code
  // Waits for the stopped line so that the log comparison below sees the whole run.
  EXPECT_TRUE(Eventually([&] {
    return dir_.ReadFile("logs/activity.log").find("Morvex stopped") !=
           std::string::npos;
  }));
  // The failed erase is logged between the two uploads of order.txt, and the run goes on to the
  // next tick.
  EXPECT_EQ(LogLines(),
            (Sequence{" Morvex started", " order.txt",
                      " ERROR occured with file order.txt, can not erase file",
                      " order.txt", " Morvex stopped"}));
  // Besides the spool file being gone, no order.txt.sent is left in the spool folder.
  EXPECT_FALSE(dir_.Exists("spool/order.txt.sent"));
}

}  // namespace
}  // namespace morvane
