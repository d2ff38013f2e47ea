// The executable's path and folder on Windows, and the folder rule in
// single- and double-byte code pages.
#include <windows.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/process.h"
#include "platform/win32/path_folder.h"

namespace morvane::platform {
namespace {

TEST(Win32ProcessTest, FolderIsThePathUpToItsLastBackslashOrColon) {
  static const struct {
    unsigned code_page;
    std::string path;
    std::string folder;
  } cases[] = {
      {1252, "C:\\Services\\svc.exe", "C:\\Services\\"},
      {1252, "C:svc.exe", "C:"},
      {1252, "\\\\host\\share\\svc.exe", "\\\\host\\share\\"},
      {1252, "svc.exe", ""},
      {1252, "", ""},
      {1252, "C:\\dir\x95\\svc.exe", "C:\\dir\x95\\"},
      // Shift-JIS: 0x95 0x5C is one character whose trail byte is a
      // backslash in ASCII; it is not a separator.
      {932, "C:\\A\\\x95\\\\b.exe", "C:\\A\\\x95\\\\"},
      {932, "C:\\dir\x95\\name.exe", "C:\\"},
      {932, "C:\\\x95:x.exe", "C:\\"},
      // A lead byte at the very end has no trail byte to take.
      {932, "C:\\x\\\x95", "C:\\x\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderOfPath(c.path, c.code_page), c.folder)
        << "code page " << c.code_page << ", path " << c.path;
  }
}

TEST(Win32ProcessTest, ExecutablePathAndFolderNameThisProgram) {
  char expected[MAX_PATH * 4];
  DWORD length = GetModuleFileNameA(nullptr, expected, sizeof expected);
  ASSERT_GT(length, 0u);
  ASSERT_TRUE(ExecutablePath().ok());
  EXPECT_EQ(ExecutablePath().value(), std::string(expected, length));

  const std::string folder = ExecutableFolder().value();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '\\');
  const std::string path = ExecutablePath().value();
  EXPECT_EQ(path.compare(0, folder.size(), folder), 0);
  EXPECT_EQ(path.find('\\', folder.size()), std::string::npos);
  DWORD attributes = GetFileAttributesA(folder.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

}  // namespace
}  // namespace morvane::platform
