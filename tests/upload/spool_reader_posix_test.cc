// The spool reader's Linux-only refusals and read failures, against real
// links, FIFOs, devices and descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/temp_dir.h"
#include "upload/spool_reader.h"

namespace morvane {
namespace {

std::int32_t OpenResult(const std::string& name) {
  SpoolReader reader;
  reader.Assign(name);
  reader.Open();
  std::int32_t result = reader.TakeResult();
  EXPECT_EQ(reader.IsOpen(), result == 0) << name;
  return result;
}

TEST(SpoolReaderPosixTest, OnlyRegularFilesOpen) {
  morvane::testing::TempDir dir;
  dir.WriteFile("target.txt", "secret\n");
  ASSERT_EQ(symlink((dir.path() + "target.txt").c_str(),
                    (dir.path() + "link.txt").c_str()),
            0);
  ASSERT_EQ(mkfifo((dir.path() + "fifo.txt").c_str(), 0600), 0);
  static const struct {
    const char* name;
    bool in_dir;
    std::int32_t code;
  } cases[] = {
      {"target.txt", true, 0},
      // A planted link must not make the service read another file.
      {"link.txt", true, 5},
      // A FIFO without a writer would block an open made without care.
      {"fifo.txt", true, 5},
      {"/dev/null", false, 5},
  };
  for (const auto& c : cases) {
    std::string name = c.in_dir ? dir.path() + c.name : c.name;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenResult(name), c.code) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(10))
        << name;
  }
}

TEST(SpoolReaderPosixTest, FileOpenForWritingIsShared) {
  morvane::testing::TempDir dir;
  dir.WriteFile("busy.txt", "half a li");
  std::string name = dir.path() + "busy.txt";
  // The kernel refuses the read lease while any descriptor has the file
  // open for writing, this process's own included.
  int writer = open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(OpenResult(name), 32);
  close(writer);
  EXPECT_EQ(OpenResult(name), 0);

  // Another reader does not stand in the way.
  int other_reader = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other_reader, 0);
  EXPECT_EQ(OpenResult(name), 0);
  close(other_reader);
}

TEST(SpoolReaderPosixTest, FailedReadEndsTheDataAndStaysPending) {
  // Reading address 0 of the process's own memory fails with EIO every time:
  // a real failing read on a file that opens as a regular one.
  SpoolReader reader;
  reader.Assign("/proc/self/mem");
  reader.Open();
  ASSERT_EQ(reader.TakeResult(), 0);
  std::string content = "before";
  reader.ReadContent(content);
  EXPECT_EQ(content, "before");
  EXPECT_TRUE(reader.IsOpen());
  EXPECT_EQ(reader.TakeResult(), 1117);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_EQ(reader.TakeResult(), 1117);
  reader.Close();
  EXPECT_EQ(reader.TakeResult(), 0);
  EXPECT_FALSE(reader.IsOpen());
}

}  // namespace
}  // namespace morvane
