// The activity log's files on Windows: the time-stamped log shuts every
// other opener out and keeps an existing file's lines, the fixed-name log
// is shared and appended to, and the existence test ignores folders.
#include <windows.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/log_file.h"
#include "support/temp_dir.h"

namespace morvane::platform {
namespace {

// What another process would get when it opens the file with this access
// and sharing: 0, or the error code.
DWORD TryOpen(const std::string& name, DWORD access, DWORD share) {
  HANDLE file = CreateFileA(name.c_str(), access, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(file);
  return 0;
}

TEST(Win32LogFileTest, CreatedLogIsUnsharedWhileOpen) {
  testing::TempDir dir;
  const std::string name = dir.path() + "Log-2024-03-07-09-05-02.txt";
  Result<File> log = CreateLogFile(name);
  ASSERT_TRUE(log.ok()) << log.error().code();
  const DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  EXPECT_EQ(TryOpen(name, GENERIC_READ, kAll),
            static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(TryOpen(name, GENERIC_WRITE, kAll),
            static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(log->Write("07.03.2024 09:05:02 start\n").ok());
  EXPECT_TRUE(log->Close().ok());
  EXPECT_EQ(TryOpen(name, GENERIC_READ, 0), 0u);
  EXPECT_EQ(dir.ReadFile("Log-2024-03-07-09-05-02.txt"),
            "07.03.2024 09:05:02 start\n");
}

TEST(Win32LogFileTest, CreatingAnExistingLogAppendsToIt) {
  testing::TempDir dir;
  dir.WriteFile("log.txt", "first start\nno line end");
  Result<File> log = CreateLogFile(dir.path() + "log.txt");
  ASSERT_TRUE(log.ok()) << log.error().code();
  EXPECT_TRUE(log->Write("second\n").ok());
  EXPECT_TRUE(log->Close().ok());
  EXPECT_EQ(dir.ReadFile("log.txt"), "first start\nno line endsecond\n");
}

TEST(Win32LogFileTest, SharedLogLetsOthersReadAndWriteAndAppendsAtTheEnd) {
  testing::TempDir dir;
  dir.WriteFile("svc.txt", "old");
  const std::string name = dir.path() + "svc.txt";
  Result<File> log = OpenLogFileShared(name);
  ASSERT_TRUE(log.ok()) << log.error().code();
  EXPECT_EQ(TryOpen(name, GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE),
            0u);
  EXPECT_TRUE(log->Write("line 1\n").ok());
  EXPECT_TRUE(log->Write("line 2\n").ok());
  // Closed when the File goes.
  log = File();
  EXPECT_EQ(dir.ReadFile("svc.txt"), "oldline 1\nline 2\n");
}

TEST(Win32LogFileTest, SharedOpenNeverCreatesAFile) {
  testing::TempDir dir;
  EXPECT_EQ(OpenLogFileShared(dir.path() + "missing.txt").error().code(),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(dir.Exists("missing.txt"));
}

TEST(Win32LogFileTest, FailedOpensGiveTheErrorAndAClosedFileWritesNothing) {
  testing::TempDir dir;
  ASSERT_TRUE(CreateDirectoryA((dir.path() + "folder.txt").c_str(), nullptr));
  static const struct {
    const char* name;
  } cases[] = {{"folder.txt"}, {"no-such-folder\\log.txt"}, {"bad|name.txt"}};
  for (const auto& c : cases) {
    const std::string name = dir.path() + c.name;
    EXPECT_FALSE(CreateLogFile(name).ok()) << c.name;
    EXPECT_FALSE(OpenLogFileShared(name).ok()) << c.name;
  }
  // The log's closed state: a write fails without touching any handle, and
  // closing is harmless.
  File closed;
  EXPECT_EQ(closed.Write("dropped\n").code(),
            static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(closed.Close().ok());
}

TEST(Win32LogFileTest, ExistenceCountsFilesNotFolders) {
  testing::TempDir dir;
  dir.WriteFile("file.txt", "x");
  ASSERT_TRUE(CreateDirectoryA((dir.path() + "folder").c_str(), nullptr));
  static const struct {
    const char* name;
    bool exists;
  } cases[] = {
      {"file.txt", true}, {"FILE.TXT", true},     {"folder", false},
      {"missing", false}, {"file.txt\\x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileExists(dir.path() + c.name), c.exists) << c.name;
  }
}

}  // namespace
}  // namespace morvane::platform
