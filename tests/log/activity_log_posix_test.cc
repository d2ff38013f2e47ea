// The log is written only into a regular file of its own, never through a
// link or into a FIFO; a log that can't be written tells so once per
// episode, through the write failure handler, and the lines meanwhile are lost
// without anything else going wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log/activity_log.h"
#include "log/log_lines.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

using testing::At;
using testing::FixedClock;
using testing::TempDir;

enum class Planted { kLinkToFile, kDanglingLink, kFifo };

TEST(ActivityLogPosixTest, NoLogThroughALinkOrIntoAFifo) {
  static const struct {
    const char* name;
    Planted planted;
    const char* log_file;  // "" for the time-stamped name
  } cases[] = {
      {"link to a file, fixed name", Planted::kLinkToFile, "svc.txt"},
      {"link to a file, time-stamped name", Planted::kLinkToFile, ""},
      {"dangling link", Planted::kDanglingLink, "svc.txt"},
      {"FIFO", Planted::kFifo, "svc.txt"},
  };
  FixedClock clock{At(2024, 3, 7, 9, 5, 2)};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string log_name =
        dir.path() + (*c.log_file ? c.log_file : "Log-2024-03-07-09-05-02.txt");
    const std::string target = dir.path() + "target";
    switch (c.planted) {
      case Planted::kLinkToFile:
        dir.WriteFile("target", "precious\n");
        ASSERT_EQ(symlink(target.c_str(), log_name.c_str()), 0) << c.name;
        break;
      case Planted::kDanglingLink:
        ASSERT_EQ(symlink(target.c_str(), log_name.c_str()), 0) << c.name;
        break;
      case Planted::kFifo:
        ASSERT_EQ(mkfifo(log_name.c_str(), 0600), 0) << c.name;
        break;
    }
    ActivityLog log(clock);
    log.Open(dir.path(), c.log_file);  // returns at once, also for the FIFO
    EXPECT_FALSE(log.IsOpen()) << c.name;
    log.WriteStartLine();
    log.Close();
    if (c.planted == Planted::kLinkToFile) {
      EXPECT_EQ(dir.ReadFile("target"), "precious\n") << c.name;
    } else {
      EXPECT_FALSE(dir.Exists("target")) << c.name;
    }
  }
}

TEST(ActivityLogFailureTest, ALostLineIsToldOncePerEpisode) {
  testing::TempDir dir;
  static const struct {
    std::string path;
    std::string file;
    std::string event;
  } cases[] = {
      // A device is never taken as the log.
      {"/dev/", "full",
       "Activity log /dev/full can not be written: Access is denied"},
      {dir.path() + "gone/", "svc.txt",
       "Activity log " + dir.path() +
           "gone/svc.txt can not be written: The system cannot find the "
           "file specified"},
  };
  for (const auto& c : cases) {
    testing::FixedClock clock(testing::At(2024, 3, 7, 9, 5, 2));
    ActivityLog log(clock);
    std::vector<std::string> events;
    log.SetWriteFailureHandler(
        [&](const std::string& text) { events.push_back(text); });
    log.Open(c.path, c.file);
    log.WriteStartLine();
    log.WriteLine(SentLine("a.txt"));
    log.WriteLines(ErrorLines("b.txt", "note", 2, FileFate::kKept));
    EXPECT_EQ(events, std::vector<std::string>{c.event}) << c.file;
    // A new start is a new episode.
    log.Open(c.path, c.file);
    log.WriteStartLine();
    EXPECT_EQ(events.size(), 2u) << c.file;
  }
}

}  // namespace
}  // namespace morvane
