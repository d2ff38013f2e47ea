// The built executable (MORVANE_BINARY) writing its message box to a pipe
// whose reader has gone: the write fails, and the process still ends as it
// would have, instead of being killed by SIGPIPE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace morvane {
namespace {

TEST(BrokenPipeTest, AMessageBoxToAClosedPipeDoesNotKillTheProgram) {
  const char* binary = std::getenv("MORVANE_BINARY");
  if (binary == nullptr || access(binary, X_OK) != 0) {
    GTEST_SKIP() << "MORVANE_BINARY does not name the built executable";
  }
  testing::TempDir units;
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  close(out[0]);  // nobody will read what the box says

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Whatever this test process does with SIGPIPE, the program starts with
  // the default action, which would end it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipe_only);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::string unit_dir = "MORVANE_UNIT_DIR=" + units.path();
  std::string registry = "MORVANE_REGISTRY=" + units.path() + "none.reg";
  std::string program = binary;
  std::string install = "/install";
  char* argv[] = {program.data(), install.data(), nullptr};
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    envp.push_back(*entry);
  }
  envp.push_back(unit_dir.data());
  envp.push_back(registry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int spawned =
      posix_spawn(&pid, binary, &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The installation itself was done before the box.
  EXPECT_TRUE(units.Exists("Morvane.service"));
}

}  // namespace
}  // namespace morvane
