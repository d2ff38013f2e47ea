// What a start makes of the RejectedPath setting: always a folder, never
// the spool folder or a place inside it, and a warning for one that is
// missing.
#include "upload/rejected_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace morvane {
namespace {

TEST(RejectedFolderTest, AFolderOutsideTheSpoolFolderOrAWarning) {
  testing::TempDir dir;
  const char separator = dir.path().back();
  const std::string sep(1, separator);
  std::filesystem::create_directories(dir.path() + "spool" + sep + "inner");
  std::filesystem::create_directory(dir.path() + "rejected");
  const std::string spool = dir.path() + "spool" + sep;
  static const struct {
    const char* what;
    std::string setting;  // below the test's folder; "" for none
    std::string path;     // what is used; "" for none
    std::string warning;  // after the setting as written, "" for none
  } cases[] = {
      {"none", "", "", ""},
      {"a folder", "rejected" + sep, "rejected" + sep, ""},
      {"its separator added", "rejected", "rejected" + sep, ""},
      {"missing", "gone" + sep, "gone" + sep, " does not exist"},
      {"the spool folder", "spool" + sep, "",
       " is the spool folder or inside it; refused files stay in the spool "
       "folder and back off"},
      {"the spool folder without its separator", "spool", "",
       " is the spool folder or inside it; refused files stay in the spool "
       "folder and back off"},
      {"inside the spool folder", "spool" + sep + "inner", "",
       " is the spool folder or inside it; refused files stay in the spool "
       "folder and back off"},
      {"through a dot-dot", "spool" + sep + "inner" + sep + ".." + sep, "",
       " is the spool folder or inside it; refused files stay in the spool "
       "folder and back off"},
      {"a name that only starts like the spool folder", "spool2" + sep,
       "spool2" + sep, " does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string setting = c.setting.empty() ? "" : dir.path() + c.setting;
    const RejectedFolder folder = CheckRejectedFolder(setting, spool);
    EXPECT_EQ(folder.path, c.path.empty() ? "" : dir.path() + c.path);
    // A missing folder is named as it is used, with its separator.
    const std::string named =
        c.warning == " does not exist" ? folder.path : setting;
    EXPECT_EQ(folder.warning,
              c.warning.empty() ? "" : "RejectedPath " + named + c.warning);
  }
}

}  // namespace
}  // namespace morvane
