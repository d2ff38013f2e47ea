#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "log/activity_log.h"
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

}  // namespace
}  // namespace morvane
