// The registry on Windows: values read back with their types and sizes, a
// missing key created empty, and a key that can't be opened reading as
// empty. Each test works in a key of its own under the machine hive.
#include <windows.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/registry.h"

namespace morvane::platform {
namespace {

class Win32RegistryTest : public ::testing::Test {
 protected:
  Win32RegistryTest()
      : path_("Software\\MorvaneTest-" + std::to_string(GetCurrentProcessId()) +
              "-" + std::to_string(GetTickCount64())) {}
  ~Win32RegistryTest() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, path_.c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_.c_str());
  }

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

  std::unique_ptr<RegistryKey> key = OpenMachineKey(path_);
  for (const auto& c : cases) {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    ASSERT_TRUE(key->QueryInfo(c.name, &type, &size)) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    ASSERT_EQ(size, c.data.size()) << c.name;
    std::string data = "stale";
    std::uint32_t data_type = 0;
    ASSERT_TRUE(key->QueryData(c.name, size, &data_type, &data)) << c.name;
    EXPECT_EQ(data_type, c.type) << c.name;
    EXPECT_EQ(data, c.data) << c.name;
  }
}

TEST_F(Win32RegistryTest, NamesMatchWithoutRegardToCase) {
  SetValue("LogPath", REG_SZ, std::string("D:\\logs\\\0", 9));
  std::unique_ptr<RegistryKey> key = OpenMachineKey(path_);
  for (const char* name : {"LogPath", "logpath", "LOGPATH"}) {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    EXPECT_TRUE(key->QueryInfo(name, &type, &size)) << name;
    EXPECT_EQ(size, 9u) << name;
  }
}

TEST_F(Win32RegistryTest, DataThatNoLongerFitsFails) {
  SetValue("path", REG_SZ, std::string("C:\\a\\\0", 6));
  std::unique_ptr<RegistryKey> key = OpenMachineKey(path_);
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  ASSERT_TRUE(key->QueryInfo("path", &type, &size));
  // The value grows between the two queries.
  SetValue("path", REG_SZ, std::string("C:\\longer\\\0", 11));
  std::string data;
  EXPECT_FALSE(key->QueryData("path", size, &type, &data));
  EXPECT_TRUE(key->QueryData("path", 11, &type, &data));
  EXPECT_EQ(data, std::string("C:\\longer\\\0", 11));
}

TEST_F(Win32RegistryTest, AMissingKeyIsCreatedEmpty) {
  ASSERT_FALSE(KeyExists());
  std::unique_ptr<RegistryKey> key = OpenMachineKey(path_);
  EXPECT_TRUE(KeyExists());
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  EXPECT_FALSE(key->QueryInfo("path", &type, &size));
}

TEST_F(Win32RegistryTest, AKeyThatCantBeOpenedAnswersEveryQueryFalse) {
  // The parent holds the value asked for, so a key object that fell back
  // on another key would find it.
  SetValue("path", REG_SZ, std::string("C:\\a\\\0", 6));
  // Key names are limited to 255 characters, so this key can't be created.
  const std::string bad = path_ + "\\" + std::string(300, 'k');
  HKEY probe = nullptr;
  ASSERT_NE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, bad.c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &probe, nullptr),
            ERROR_SUCCESS);
  std::unique_ptr<RegistryKey> key = OpenMachineKey(bad);
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  std::string data;
  EXPECT_FALSE(key->QueryInfo("", &type, &size));
  EXPECT_FALSE(key->QueryInfo("path", &type, &size));
  EXPECT_FALSE(key->QueryData("path", 100, &type, &data));
}

}  // namespace
}  // namespace morvane::platform
