// Event sources in the real registry (under Wine, the prefix's), on their
// own and as the service database adds them with a service and removes them
// with it. Every test uses names of its own and removes what it made.
#include <windows.h>
// winsvc.h maps this name to its A/W form, which would rename the method.
#undef CreateService

#include <memory>
#include <string>

#include "base/exception.h"
#include "gtest/gtest.h"
#include "platform/process.h"
#include "platform/service_registration.h"
#include "platform/win32/event_source.h"

namespace morvane::platform {
namespace {

std::string UniqueName(const char* prefix) {
  return prefix + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

std::string SourceKey(const std::string& source) {
  return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" +
         source;
}

bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

struct Value {
  DWORD type = REG_NONE;
  std::string data;
};

// The value's type and bytes, or REG_NONE when it can't be read.
Value ReadValue(const std::string& path, const char* name) {
  Value value;
  char data[1024];
  DWORD size = sizeof data;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, path.c_str(), name,
                   RRF_RT_ANY | RRF_NOEXPAND, &value.type, data,
                   &size) != ERROR_SUCCESS) {
    return Value();
  }
  value.data.assign(data, size);
  return value;
}

// Checks that `source` names `message_file` for all three entry types.
void ExpectSource(const std::string& source, const std::string& message_file) {
  const std::string key = SourceKey(source);
  Value file = ReadValue(key, "EventMessageFile");
  EXPECT_TRUE(file.type == REG_EXPAND_SZ || file.type == REG_SZ)
      << source << ": type " << file.type;
  EXPECT_EQ(file.data, message_file + '\0') << source;
  Value types = ReadValue(key, "TypesSupported");
  EXPECT_EQ(types.type, static_cast<DWORD>(REG_DWORD)) << source;
  EXPECT_EQ(types.data, std::string("\x07\0\0\0", 4)) << source;
}

class Win32EventSourceTest : public ::testing::Test {
 protected:
  ~Win32EventSourceTest() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, SourceKey(source_).c_str());
  }

  const std::string source_ = UniqueName("MorvaneTest-");
};

TEST_F(Win32EventSourceTest, AddNamesTheMessageFileForEveryEntryType) {
  static const char* const files[] = {
      "C:\\Program Files\\Morvane\\morvane.exe",
      // 8-bit, as the system reports the path.
      "C:\\\xd1\xeb\xf3\xe6\xe1\xe0\\morvane.exe",
      // A second add replaces the first.
      "C:\\moved\\morvane.exe",
  };
  for (const char* file : files) {
    ASSERT_TRUE(AddEventSource(source_, file).ok()) << file;
    ExpectSource(source_, file);
  }
}

TEST_F(Win32EventSourceTest, RemoveDeletesTheKeyWithAllItHolds) {
  ASSERT_TRUE(AddEventSource(source_, "C:\\a\\morvane.exe").ok());
  // What the event log or an administrator may have added meanwhile.
  HKEY sub = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                            (SourceKey(source_) + "\\extra").c_str(), 0,
                            nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(sub);

  EXPECT_TRUE(RemoveEventSource(source_).ok());
  EXPECT_FALSE(KeyExists(SourceKey(source_)));
  // Gone already: still no error, so an uninstall never stops at it.
  EXPECT_TRUE(RemoveEventSource(source_).ok());
}

// The service database registers the service's and the executable's
// sources with the service and removes them with it. The image path names
// no real file, so a service left behind by a failed run can never start.
class Win32ServiceEventSourcesTest : public ::testing::Test {
 protected:
  ~Win32ServiceEventSourcesTest() override {
    // Normally deleted by the test already; then this fails with 1060.
    Result<std::unique_ptr<ServiceDatabase>> database = OpenServiceDatabase();
    if (database.ok()) (void)database.value()->Remove(service_name_);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, SourceKey(service_name_).c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, SourceKey(executable_source_).c_str());
  }

  const std::string service_name_ = UniqueName("MorvaneTest-");
  // The executable source is named after the running program's file.
  const std::string executable_source_ =
      ExecutablePath().value().substr(ExecutableFolder().value().size());
  const std::string image_ = "C:\\no-such-folder\\morvane.exe";
};

// One test for the whole life, as every service that this program creates
// adds and removes the same executable source.
TEST_F(Win32ServiceEventSourcesTest, CreateAddsThemAndDeleteRemovesThem) {
  ASSERT_FALSE(KeyExists(SourceKey(service_name_)));
  Result<std::unique_ptr<ServiceDatabase>> opened = OpenServiceDatabase();
  ASSERT_TRUE(opened.ok()) << opened.error().code();
  ServiceDatabase& database = *opened.value();
  const ServiceIdentity identity = {.service_name = service_name_,
                                    .display_name = service_name_,
                                    .executable_path = image_};
  ASSERT_EQ(database.Install(identity), kOk);
  ExpectSource(service_name_, image_);
  ExpectSource(executable_source_, image_);

  // Registered already: the second create fails and keeps the first's.
  ServiceIdentity moved = identity;
  moved.executable_path = "C:\\other\\morvane.exe";
  EXPECT_FALSE(database.Install(moved).ok());
  ExpectSource(service_name_, image_);

  ASSERT_EQ(database.Remove(service_name_), kOk);
  EXPECT_FALSE(KeyExists(SourceKey(service_name_)));
  EXPECT_FALSE(KeyExists(SourceKey(executable_source_)));

  // Not registered: the delete fails and leaves a source of that name.
  ASSERT_TRUE(AddEventSource(service_name_, image_).ok());
  EXPECT_FALSE(database.Remove(service_name_).ok());
  ExpectSource(service_name_, image_);
}

}  // namespace
}  // namespace morvane::platform
