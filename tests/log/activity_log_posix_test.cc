// The log is written only into a regular file of its own, never through a
// link or into a FIFO; a log that can't be written tells so once per
// episode, through the write failure handler, and the lines meanwhile are lost
// without anything else going wrong.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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

// A full disk takes a line only in part: that part must not stay, or the
// next line would be glued to it. Needs a file system that really fills:
// a small tmpfs, which only root may mount.
TEST(ActivityLogFailureTest, ALineTheDiskTakesOnlyInPartLeavesNoPart) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  const std::string mount_point = dir.path() + "full";
  std::filesystem::create_directory(mount_point);
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "this system refuses a tmpfs mount: "
                 << std::strerror(errno);
  }
  const std::string folder = mount_point + "/";
  std::vector<std::string> events;
  {
    FixedClock clock{At(2024, 3, 7, 9, 5, 2)};
    ActivityLog log(clock);
    log.SetWriteFailureHandler(
        [&](const std::string& text) { events.push_back(text); });
    log.Open(folder, "svc.txt");
    // Lines of 333 bytes with the time stamp: 16 KiB is no whole number of
    // them, so one of them meets the end of the room.
    const std::string name(312, 'n');
    for (int i = 0; i < 80; ++i) log.WriteLine(SentLine(name));
    // Room again, for a line of its own.
    log.Close();
    const std::string text = dir.ReadFile("full/svc.txt");
    std::filesystem::resize_file(folder + "svc.txt", 0);
    log.Open(folder, "svc.txt");
    log.WriteLine(" Morvex started");
    log.Close();
    const std::string after = dir.ReadFile("full/svc.txt");

    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::size_t lines = 0;
    for (std::size_t start = 0; start < text.size(); ++lines) {
      const std::size_t end = text.find('\n', start);
      ASSERT_NE(end, std::string::npos);
      EXPECT_EQ(text.substr(start, end - start),
                "07.03.2024 09:05:02 " + name)
          << "line " << lines;
      start = end + 1;
    }
    EXPECT_LT(lines, 80u);
    EXPECT_EQ(after, "07.03.2024 09:05:02 Morvex started\n");
  }
  umount(mount_point.c_str());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("Activity log " + folder + "svc.txt can not be "
                            "written: ",
                            0),
            0u)
      << events[0];
}

}  // namespace
}  // namespace morvane
