// The registry on Windows: values read back with their types and sizes, a
// missing key created empty, and a key that can't be opened reading as
// empty. Each test works in a key of its own under the machine hive.
#include <windows.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/registry.h"

namespace morvane::platform {
namespace {

// Each test works in a key of its own under HKEY_LOCAL_MACHINE, so the process needs the rights to
// create keys there; the destructor removes whatever key the test left.
class Win32RegistryTest : public ::testing::Test {
 protected:
  // The process id and the tick count together keep two programs running at once, or two runs one
  // after the other, off each other's key.
  Win32RegistryTest()
      : path_("Software\\MorvaneTest-" + std::to_string(GetCurrentProcessId()) +
              "-" + std::to_string(GetTickCount64())) {}
  // Both deletes run whatever the test did, and their results are ignored, so a test that never
  // created the key ends without a failure here.
  ~Win32RegistryTest() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, path_.c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_.c_str());
  }

  // Creates the key if it is missing and writes `data` byte for byte, so a string value carries
  // its own terminating zero in its size. A failed create ends only this helper; the test goes on.
  void SetValue(const char* name, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name, 0, type,
                             reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Opened for reading only; a key that is missing or can't be read both count as absent.
  bool KeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }

  const std::string path_;
};

// Sizes count every byte given, terminator included: "C:\spool\" plus its zero is 10 bytes, and
// the empty value is 0.
TEST_F(Win32RegistryTest, ValuesReadBackWithTypeSizeAndBytes) {
  static const struct {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"path", REG_SZ, std::string("C:\\spool\\\0", 10)},
      {"script", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9)},
      {"timer", REG_DWORD, std::string("\x1e\0\0\0", 4)},
      {"blob", REG_BINARY, std::string("\x00\xff\x10", 3)},
      {"LogFile", REG_SZ, std::string("\xe9t\xe9.txt\0", 8)},
      {"empty", REG_SZ, std::string()},
  };
  for (const auto& c : cases) SetValue(c.name, c.type, c.data);

  // Each value is read in two steps, its info and then its data with exactly that size, and both
  // steps must agree on the type.
  RegistryKey key = OpenMachineKey(path_);
  for (const auto& c : cases) {
    Result<RegistryValueInfo> info = key.QueryInfo(c.name);
    ASSERT_TRUE(info.ok()) << c.name;
    EXPECT_EQ(info->type, c.type) << c.name;
    ASSERT_EQ(info->size, c.data.size()) << c.name;
    Result<RegistryData> data = key.QueryData(c.name, info->size);
    ASSERT_TRUE(data.ok()) << c.name;
    EXPECT_EQ(data->type, c.type) << c.name;
    EXPECT_EQ(data->bytes, c.data) << c.name;
  }
}

TEST_F(Win32RegistryTest, NamesMatchWithoutRegardToCase) {
  SetValue("LogPath", REG_SZ, std::string("D:\\logs\\\0", 9));
  RegistryKey key = OpenMachineKey(path_);
  // All three spellings find the same 9 bytes, "D:\logs\" and its zero.
  for (const char* name : {"LogPath", "logpath", "LOGPATH"}) {
    Result<RegistryValueInfo> info = key.QueryInfo(name);
    ASSERT_TRUE(info.ok()) << name;
    EXPECT_EQ(info->size, 9u) << name;
  }
}

TEST_F(Win32RegistryTest, DataThatNoLongerFitsFails) {
  SetValue("path", REG_SZ, std::string("C:\\a\\\0", 6));
  RegistryKey key = OpenMachineKey(path_);
  Result<RegistryValueInfo> info = key.QueryInfo("path");
  ASSERT_TRUE(info.ok());
  // The value grows between the two queries.
  SetValue("path", REG_SZ, std::string("C:\\longer\\\0", 11));
  // The old size of 6 no longer holds 11 bytes, and the query fails with ERROR_MORE_DATA rather
  // than returning part of the value. The same key object still reads the value once it is given
  // room.
  EXPECT_EQ(key.QueryData("path", info->size).error().code(),
            static_cast<DWORD>(ERROR_MORE_DATA));
  Result<RegistryData> data = key.QueryData("path", 11);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->bytes, std::string("C:\\longer\\\0", 11));
}

TEST_F(Win32RegistryTest, AMissingKeyIsCreatedEmpty) {
  ASSERT_FALSE(KeyExists());
  // Opening the key creates it, yet a value asked for in it is still not found.
  RegistryKey key = OpenMachineKey(path_);
  EXPECT_TRUE(KeyExists());
  EXPECT_EQ(key.QueryInfo("path").error().code(),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Win32RegistryTest, AKeyThatCantBeOpenedFailsEveryQuery) {
  // The parent holds the value asked for, so a key object that fell back
  // on another key would find it.
  SetValue("path", REG_SZ, std::string("C:\\a\\\0", 6));
  // Key names are limited to 255 characters, so this key can't be created.
  const std::string bad = path_ + "\\" + std::string(300, 'k');
  HKEY probe = nullptr;
  // The test rests on the system refusing this name, so it checks that first.
  ASSERT_NE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, bad.c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &probe, nullptr),
            ERROR_SUCCESS);
  RegistryKey key = OpenMachineKey(bad);
  // Every query fails, even one with room for the parent's 6-byte value.
  EXPECT_FALSE(key.QueryInfo("").ok());
  EXPECT_FALSE(key.QueryInfo("path").ok());
  EXPECT_FALSE(key.QueryData("path", 100).ok());
}

}  // namespace
}  // namespace morvane::platform
