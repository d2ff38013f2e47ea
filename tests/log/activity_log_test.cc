/*
 * Tests the log time helpers and ActivityLog's writing against a temporary folder and a fixed
 * clock that tests move with Set, so every stamp is known in advance. Each test opens, writes and
 * closes, then reads the file back byte for byte. Together they fix time-stamped naming, appending
 * rather than truncating, escaping of line breaks in names, dropping lines while closed or
 * unopenable, and whole lines under concurrent writers and a concurrent close.
 */
#include "log/activity_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log/log_lines.h"
#include "log/log_time.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

using testing::At;
using testing::FixedClock;
using testing::TempDir;

TEST(LogTimeTest, PadNumberAndTimeStamps) {
  EXPECT_EQ(PadNumber(7, 2), "07");
  EXPECT_EQ(PadNumber(0, 2), "00");
  EXPECT_EQ(PadNumber(12345, 2), "12345");  // never cut
  EXPECT_EQ(PadNumber(99, 4), "0099");
  // A width of zero adds no padding at all.
  EXPECT_EQ(PadNumber(5, 0), "5");

  // Milliseconds never show in either form: 09:05:02.998 is stamped 09:05:02, not rounded up. A
  // year below 1000 gets four digits in the stamp but is written as is in the file name, 0999
  // against 999.
  static const struct {
    platform::LocalTime time;
    const char* stamp;
    const char* name;
  } cases[] = {
      {At(2024, 3, 7, 9, 5, 2, 998), "07.03.2024 09:05:02",
       "Log-2024-03-07-09-05-02.txt"},
      {At(2025, 12, 31, 0, 0, 0), "31.12.2025 00:00:00",
       "Log-2025-12-31-00-00-00.txt"},
      {At(2026, 1, 1, 23, 59, 59, 999), "01.01.2026 23:59:59",
       "Log-2026-01-01-23-59-59.txt"},
      {At(999, 1, 2, 3, 4, 5), "02.01.0999 03:04:05",
       "Log-999-01-02-03-04-05.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLogTime(c.time), c.stamp) << c.stamp;
    EXPECT_EQ(TimeStampedLogName(c.time), c.name) << c.name;
  }
}

class ActivityLogTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Declared before log_, which is built from it; members are initialised in declaration order, so
  // this order is needed.
  FixedClock clock_{At(2024, 3, 7, 9, 5, 2)};
  ActivityLog log_{clock_};
};

TEST_F(ActivityLogTest, EveryLineHasItsExactBytes) {
  // An empty file name asks for the time-stamped name, taken at open time, so the file is
  // Log-2024-03-07-09-05-02.txt even though the clock moves afterwards.
  log_.Open(dir_.path(), "");
  log_.WriteStartLine();
  // Moving the clock by 1.999 s gives 09:05:03 to every later line; the 999 ms is dropped.
  clock_.Set(At(2024, 3, 7, 9, 5, 3, 999));
  log_.WriteLine(SentLine("order-18.txt"));
  // An error gives three lines: the ERROR line naming the file and its fate, the message line, and
  // the IOResult line. The message's own \n and \r\n stay inside it, and only a final \n is added.
  log_.WriteLines(ErrorLines("order-19.txt",
                             "can not add post data for file order-19.txt\n"
                             "Socket Error # 10061\r\nConnection refused.",
                             -1, FileFate::kKept));
  log_.WriteLines(ErrorLines("old.txt", "can not read data from file old.txt",
                             5, FileFate::kErased));
  log_.WriteLines(ErrorLines("new.txt",
                             "can not add post data for file "
                             "new.txt\nHTTP/1.1 404 Not Found",
                             -1, FileFate::kMoved));
  // A failed erase gives one ERROR line that ends in "can not erase file".
  log_.WriteLine(EraseFailureLine("ro.txt"));
  log_.WriteStopLine();
  log_.Close();

  EXPECT_EQ(
      dir_.ReadFile("Log-2024-03-07-09-05-02.txt"),
      "07.03.2024 09:05:02 Morvex started\n"
      "07.03.2024 09:05:03 order-18.txt\n"
      "07.03.2024 09:05:03 ERROR occured with file order-19.txt, file not "
      "sent and kept\n"
      "07.03.2024 09:05:03 error message is: can not add post data for "
      "file order-19.txt\n"
      "Socket Error # 10061\r\nConnection refused.\n"
      "07.03.2024 09:05:03 IOResult code is: -1\n"
      "07.03.2024 09:05:03 ERROR occured with file old.txt, file not sent "
      "and erased\n"
      "07.03.2024 09:05:03 error message is: can not read data from file "
      "old.txt\n"
      "07.03.2024 09:05:03 IOResult code is: 5\n"
      "07.03.2024 09:05:03 ERROR occured with file new.txt, file not sent "
      "and moved\n"
      "07.03.2024 09:05:03 error message is: can not add post data for "
      "file new.txt\nHTTP/1.1 404 Not Found\n"
      "07.03.2024 09:05:03 IOResult code is: -1\n"
      "07.03.2024 09:05:03 ERROR occured with file ro.txt, can not erase "
      "file\n"
      "07.03.2024 09:05:03 Morvex stopped\n");
}

TEST_F(ActivityLogTest, LineBreaksInANameNeverStartALineOfTheirOwn) {
  // Each CR and LF in a name becomes %0D or %0A in all three line kinds, so a name can never start
  // a line that looks like a stop line. Percent signs are left alone, so "100%0A.txt" and a name
  // holding a line feed are written alike.
  static const struct {
    const char* name;
    const char* written;
  } cases[] = {
      {"a\nb.txt", "a%0Ab.txt"},
      {"a\rb.txt", "a%0Db.txt"},
      {"\r\n07.03.2024 09:05:02 Morvex stopped\n.txt",
       "%0D%0A07.03.2024 09:05:02 Morvex stopped%0A.txt"},
      {"100%0A.txt", "100%0A.txt"},  // a percent sign stays as it is
  };
  for (const auto& c : cases) {
    // A fresh folder per case while the one log object is reopened, so each file holds only its
    // own case's lines.
    TempDir dir;
    log_.Open(dir.path(), "svc.txt");
    log_.WriteLine(SentLine(c.name));
    log_.WriteLines(
        ErrorLines(c.name, "can not read\ndata", 5, FileFate::kKept));
    log_.WriteLine(EraseFailureLine(c.name));
    log_.Close();
    const std::string w = c.written;
    // The message line keeps the error text as the step gave it.
    EXPECT_EQ(dir.ReadFile("svc.txt"),
              "07.03.2024 09:05:02 " + w +
                  "\n"
                  "07.03.2024 09:05:02 ERROR occured with file " +
                  w +
                  ", file not sent and kept\n"
                  "07.03.2024 09:05:02 error message is: can not read\ndata\n"
                  "07.03.2024 09:05:02 IOResult code is: 5\n"
                  "07.03.2024 09:05:02 ERROR occured with file " +
                  w + ", can not erase file\n")
        << c.written;
  }
}

TEST_F(ActivityLogTest, TimeStampedNameAtMidnightAndTwoStartsInOneSecond) {
  // Just after midnight, so the 00 hour must be padded both in the name and in the stamp.
  clock_.Set(At(2025, 1, 2, 0, 3, 4));
  log_.Open(dir_.path(), "");
  log_.WriteStartLine();
  log_.Close();
  log_.Open(dir_.path(), "");  // same second: appended, never truncated
  log_.WriteStartLine();
  log_.Close();
  EXPECT_EQ(dir_.ReadFile("Log-2025-01-02-00-03-04.txt"),
            "02.01.2025 00:03:04 Morvex started\n"
            "02.01.2025 00:03:04 Morvex started\n");
}

TEST_F(ActivityLogTest, FixedNameLogIsCreatedThenAppendedAfterItsLastByte) {
  log_.Open(dir_.path(), "svc.txt");
  log_.WriteStartLine();
  log_.Close();
  EXPECT_EQ(dir_.ReadFile("svc.txt"), "07.03.2024 09:05:02 Morvex started\n");

  // This file has no final line end, and the log adds none before its first line, so the stop line
  // is glued onto the old text.
  dir_.WriteFile("other.txt", "no final line end");
  log_.Open(dir_.path(), "other.txt");
  log_.WriteStopLine();
  log_.Close();
  EXPECT_EQ(dir_.ReadFile("other.txt"),
            "no final line end07.03.2024 09:05:02 Morvex stopped\n");
}

TEST_F(ActivityLogTest, NoLogWhereItCannotBeOpened) {
  // A folder carrying the log's name must neither be taken as the log nor be written into.
  std::filesystem::create_directory(dir_.path() + "folder.txt");
  static const struct {
    const char* log_path;  // relative to the temp folder
    const char* log_file;
  } cases[] = {
      {"missing/", ""},
      {"missing/", "svc.txt"},
      {"", "folder.txt"},  // a folder of the log's name gives no log
  };
  for (const auto& c : cases) {
    log_.Open(dir_.path() + c.log_path, c.log_file);
    EXPECT_FALSE(log_.IsOpen()) << c.log_path << c.log_file;
    log_.WriteStartLine();  // dropped, never raises
    log_.Close();
  }
  // Open creates no missing folder.
  EXPECT_FALSE(dir_.Exists("missing"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() + "folder.txt"));
}

TEST_F(ActivityLogTest, LinesAreDroppedWhileClosed) {
  // Lines before the first Open and after Close never reach the file, and Close leaves what was
  // written intact.
  log_.WriteStartLine();  // before any start
  log_.Open(dir_.path(), "svc.txt");
  log_.WriteStopLine();
  log_.Close();
  log_.WriteLine(SentLine("late.txt"));  // after the stop
  EXPECT_EQ(dir_.ReadFile("svc.txt"), "07.03.2024 09:05:02 Morvex stopped\n");
}

TEST_F(ActivityLogTest, ConcurrentWritersNeverInterleaveLines) {
  log_.Open(dir_.path(), "svc.txt");
  constexpr int kLines = 2000;
  // A 300-byte name makes each line long, so a write split between threads would show as a mixed
  // or torn line.
  const std::string long_name(300, 'n');
  auto writer = [&](const std::string& name) {
    for (int i = 0; i < kLines; ++i) log_.WriteLine(SentLine(name));
  };
  std::thread a(writer, long_name);
  std::thread b(writer, std::string("b.txt"));
  // A close in the middle must not let any line reach a closed handle.
  std::thread c([&] {
    std::this_thread::yield();
    log_.Close();
  });
  a.join();
  b.join();
  c.join();

  const std::string text = dir_.ReadFile("svc.txt");
  size_t start = 0;
  int lines = 0;
  // Every line must be one writer's whole line, and no partial line may end the file.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "torn last line";
    std::string line = text.substr(start, end - start);
    EXPECT_TRUE(line == "07.03.2024 09:05:02 " + long_name ||
                line == "07.03.2024 09:05:02 b.txt")
        << "line " << lines << ": " << line.substr(0, 80);
    start = end + 1;
    ++lines;
  }
  // Only an upper bound holds: lines written after the close are dropped, so fewer than 4000 may
  // arrive.
  EXPECT_LE(lines, 2 * kLines);
}

}  // namespace
}  // namespace morvane
