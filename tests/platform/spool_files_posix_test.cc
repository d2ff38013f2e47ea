// The spool folder search and delete on Linux, against real folders: which
// entries a "<prefix>*.txt" search lists, how deletes fail, and what the
// leases taken on spool files do to the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/spool_files.h"
#include "platform/system_error.h"
#include "support/temp_dir.h"

namespace morvane::platform {
namespace {

std::vector<std::string> List(const std::string& mask) {
  Result<std::vector<std::string>> listed = ListSpoolFiles(mask);
  EXPECT_TRUE(listed.ok()) << mask;
  if (!listed.ok()) return {};
  std::vector<std::string> names = std::move(listed).value();
  std::sort(names.begin(), names.end());
  return names;
}

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += name + " ";
  return out;
}

class SpoolFilesTest : public ::testing::Test {
 protected:
  void Touch(const std::string& name) { dir_.WriteFile(name, "x"); }
  void MakeFolder(const std::string& name) {
    std::filesystem::create_directory(dir_.path() + name);
  }
  morvane::testing::TempDir dir_;
};

TEST_F(SpoolFilesTest, SearchListsEveryKindEndingInTxtInAnyCase) {
  for (const char* name : {"a.txt", "B.TXT", "c.Txt", ".txt", "d.txt1",
                           "e.text", "txt", "notes", "f.txt.bak"}) {
    Touch(name);
  }
  MakeFolder("old.txt");
  MakeFolder("inner");
  dir_.WriteFile("inner/deep.txt", "x");
  ASSERT_EQ(symlink("nowhere", (dir_.path() + "dangling.txt").c_str()), 0);
  EXPECT_EQ(Join(List(dir_.path() + "*.txt")),
            ".txt B.TXT a.txt c.Txt dangling.txt old.txt ");
}

TEST_F(SpoolFilesTest, PathWithoutFinalSlashIsANamePrefix) {
  MakeFolder("spool");
  dir_.WriteFile("spool/inside.txt", "x");
  for (const char* name : {"spool1.txt", "SPOOLx.TXT", "spool.txt", "spoo.txt",
                           "xspool1.txt", "spool1.dat"}) {
    Touch(name);
  }
  EXPECT_EQ(Join(List(dir_.path() + "spool*.txt")),
            "SPOOLx.TXT spool.txt spool1.txt ");
  EXPECT_EQ(Join(List(dir_.path() + "spool/*.txt")), "inside.txt ");

  // The prefix and the extension may not share characters.
  Touch("a.txt");
  Touch("a.t.txt");
  EXPECT_EQ(Join(List(dir_.path() + "a.t*.txt")), "a.t.txt ");
}

TEST_F(SpoolFilesTest, AListingThatFindsNothingIsEmptyOrFails) {
  const struct {
    std::string mask;
    std::uint32_t error;  // 0: an empty listing
  } cases[] = {
      {dir_.path() + "*.txt", 0},                  // empty folder
      {dir_.path() + "missing/*.txt", 3},          // no such folder
      {dir_.path() + "file.dat/*.txt", 3},         // not a folder
      {dir_.path() + "*.dat", kErrorInvalidName},  // not a spool mask
  };
  Touch("file.dat");
  for (const auto& c : cases) {
    Result<std::vector<std::string>> listed = ListSpoolFiles(c.mask);
    EXPECT_EQ(listed.error().code(), c.error) << c.mask;
    if (listed.ok()) {
      EXPECT_TRUE(listed.value().empty()) << c.mask;
    }
  }
}

TEST_F(SpoolFilesTest, BareMaskListsTheCurrentFolder) {
  Touch("here.txt");
  char* saved = getcwd(nullptr, 0);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  std::vector<std::string> names = List("*.txt");
  EXPECT_EQ(chdir(saved), 0);
  free(saved);
  EXPECT_EQ(Join(names), "here.txt ");
}

TEST_F(SpoolFilesTest, DeleteRemovesOnlyTheFileAsItWasRead) {
  for (const char* name : {"sent.txt", "held.txt", "grown.txt", "gone.txt",
                           "target.txt"}) {
    Touch(name);
  }
  MakeFolder("old.txt");
  ASSERT_EQ(symlink((dir_.path() + "target.txt").c_str(),
                    (dir_.path() + "link.txt").c_str()),
            0);
  // How each file stood when it was read, and the File it was read through
  // where the reader handed that over.
  auto read = [&](const char* name, FileSnapshot* snapshot) {
    Result<File> file = OpenSpoolFile(dir_.path() + name, snapshot);
    EXPECT_TRUE(file.ok()) << name;
    return file.ok() ? std::move(file).value() : File();
  };
  FileSnapshot sent, held, grown, gone, target;
  static_cast<void>(read("sent.txt", &sent));
  File held_open = read("held.txt", &held);
  static_cast<void>(read("grown.txt", &grown));
  static_cast<void>(read("gone.txt", &gone));
  static_cast<void>(read("target.txt", &target));
  dir_.WriteFile("grown.txt", "xy");
  std::filesystem::remove(dir_.path() + "gone.txt");
  const struct {
    const char* name;
    const FileSnapshot* read;
    File* reading;
    std::uint32_t code;
    bool exists_after;
  } cases[] = {
      {"sent.txt", &sent, nullptr, 0, false},
      {"held.txt", &held, &held_open, 0, false},
      {"grown.txt", &grown, nullptr, kErrorSharingViolation, true},
      {"gone.txt", &gone, nullptr, kErrorFileNotFound, false},
      {"old.txt", &target, nullptr, kErrorAccessDenied, true},
      {"no-folder/x.txt", &target, nullptr, kErrorPathNotFound, false},
      // A link is never followed, neither to check nor to delete.
      {"link.txt", &target, nullptr, kErrorAccessDenied, true},
  };
  for (const auto& c : cases) {
    File none;
    File& reading = c.reading != nullptr ? *c.reading : none;
    EXPECT_EQ(DeleteSpoolFileIfUnchanged(dir_.path() + c.name, *c.read,
                                         reading)
                  .code(),
              c.code)
        << c.name;
    EXPECT_FALSE(reading.is_open()) << c.name;
    EXPECT_EQ(dir_.Exists(c.name), c.exists_after) << c.name;
  }
  EXPECT_EQ(dir_.ReadFile("target.txt"), "x");
}

TEST_F(SpoolFilesTest, OpenReadCloseGiveBytesThenEnd) {
  dir_.WriteFile("data.txt", "0123456789");
  Result<File> file = OpenSpoolFile(dir_.path() + "data.txt");
  ASSERT_TRUE(file.ok()) << file.error().code();
  Result<std::uint64_t> size = file->Size();
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size.value(), 10u);
  char buffer[8];
  for (const char* expected : {"01234567", "89", ""}) {
    Result<std::uint32_t> got = file->Read(buffer, sizeof buffer);
    ASSERT_TRUE(got.ok()) << expected;
    EXPECT_EQ(std::string(buffer, got.value()), expected);
  }
  EXPECT_TRUE(file->Close().ok());
  EXPECT_FALSE(file->is_open());
  // A closed File fails its reads instead of reading another descriptor.
  EXPECT_EQ(file->Read(buffer, sizeof buffer).error().code(),
            kErrorInvalidHandle);

  Result<File> missing = OpenSpoolFile(dir_.path() + "none.txt");
  EXPECT_EQ(missing.error().code(), kErrorFileNotFound);
}

// While the service holds a read lease on a spool file, a writer opening it
// makes the kernel send the service SIGIO, whose default action would end
// it. A child process with that default takes its first lease through the
// spool code, then holds one and lets a writer come.
TEST_F(SpoolFilesTest, AWriterBreakingALeaseDoesNotEndTheProcess) {
  Touch("data.txt");
  const std::string name = dir_.path() + "data.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGIO, SIG_DFL);
    if (!OpenSpoolFile(name).ok()) _exit(2);
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0) _exit(3);
    const pid_t writer = fork();
    if (writer == 0) {
      // Refused at once (EWOULDBLOCK), but the lease holder is told.
      open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      _exit(0);
    }
    int writer_status = 0;
    if (writer < 0 || waitpid(writer, &writer_status, 0) != writer) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status))
      << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

}  // namespace
}  // namespace morvane::platform
