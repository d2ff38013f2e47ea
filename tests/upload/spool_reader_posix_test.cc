// The spool reader's Linux-only refusals and read failures, against real
// links, FIFOs, devices and descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "upload/multipart_body.h"
#include "upload/spool_reader.h"
#include "upload/spool_text.h"

namespace morvane {
namespace {

std::uint32_t OpenResult(const std::string& name) {
  SpoolReader reader;
  const std::uint32_t result = reader.Open(name).code();
  // Only an open reader closes without a failure.
  EXPECT_EQ(reader.Close().code(), result == 0 ? 0u : 103u) << name;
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
    std::uint32_t code;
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

TEST(SpoolReaderPosixTest, FailedReadReturnsItsCodeEveryWay) {
  // Reading address 0 of the process's own memory fails with EIO every time:
  // a real failing read on a file that opens as a regular one.
  SpoolReader reader;
  ASSERT_TRUE(reader.Open("/proc/self/mem").ok());
  // The text up to a failed read is incomplete and never given.
  std::string content = "before";
  EXPECT_EQ(reader.ReadContent(content).code(), 1117u);
  EXPECT_EQ(content, "");
  // A failed read consumes nothing: each call reads there again, and fails
  // again, rather than taking the failure for the end of the text.
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(reader.ReadContentPiece().error().code(), 1117u) << again;
    std::size_t size = 0;
    EXPECT_EQ(reader.MeasureContentPiece(size).error().code(), 1117u) << again;
  }
  // The reader stays open until it is closed.
  EXPECT_TRUE(reader.Close().ok());
  EXPECT_EQ(reader.Close().code(), 103u);
}

TEST(SpoolReaderPosixTest, StreamedTextFailsWithTheTextTheLogShows) {
  // A failed read during the second pass: its code and its I/O message.
  {
    SpoolReader reader;
    ASSERT_TRUE(reader.Open("/proc/self/mem").ok());
    SpoolText text(reader);
    StatusOr<std::string_view> piece = text.NextPiece();
    ASSERT_FALSE(piece.ok());
    EXPECT_EQ(piece.status().message(), "I/O error 1117");
    EXPECT_EQ(piece.status().code(), 1117u);
  }
  // A file that changed after it was measured; Linux lets a producer write
  // to a file the reader has open.
  morvane::testing::TempDir dir;
  dir.WriteFile("f.txt", "one\r\ntwo\n");
  SpoolReader reader;
  ASSERT_TRUE(reader.Open(dir.path() + "f.txt").ok());
  MultipartBody body;
  SpoolText text(reader);
  ASSERT_TRUE(text.Measure(body).ok());
  EXPECT_EQ(text.length(), 8u);
  std::string sent;
  for (;;) {
    StatusOr<std::string_view> piece = text.NextPiece();
    ASSERT_TRUE(piece.ok()) << piece.status().message();
    if (piece.value().empty()) break;
    sent += piece.value();
  }
  EXPECT_EQ(sent, "one\ntwo\n");
  EXPECT_TRUE(text.CheckUnchanged().ok());
  std::ofstream(dir.path() + "f.txt", std::ios::binary | std::ios::app)
      << "late\n";
  const Status changed = text.CheckUnchanged();
  EXPECT_FALSE(changed.ok());
  EXPECT_EQ(changed.message(), "File changed while it was being sent");
  EXPECT_EQ(changed.code(), 0u);
}

}  // namespace
}  // namespace morvane
