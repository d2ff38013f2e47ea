// FolderExists on each system, against a real temporary folder.
#include "platform/folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderTest, TrueOnlyForAnExistingFolder) {
  testing::TempDir dir;
  const char separator = static_cast<char>(fs::path::preferred_separator);
  fs::create_directory(dir.path() + "spool");
  dir.WriteFile("file.txt", "x");
  static const struct {
    // Under the temporary folder, written with "/" for the system's
    // separator; "-" stands for the empty path.
    const char* name;
    bool exists;
  } cases[] = {
      {"spool/", true},
      {"spool", true},
      {"", true},  // the temporary folder, with its final separator
      {"missing/", false},
      {"missing", false},
      {"spool/missing/", false},
      {"file.txt", false},
      {"file.txt/", false},
      {"-", false},  // an empty path names no folder
  };
  for (const auto& c : cases) {
    std::string path;
    if (std::string(c.name) != "-") {
      path = dir.path() + c.name;
      for (char& ch : path) {
        if (ch == '/') ch = separator;
      }
    }
    EXPECT_EQ(FolderExists(path), c.exists) << "path: [" << path << "]";
  }
}

}  // namespace
}  // namespace morvane::platform
