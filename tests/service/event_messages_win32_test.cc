// The built program's message table, as the event viewer uses it: the
// source's EventMessageFile names morvane.exe, and each entry's text is
// formatted through the message of its event ID. Every message must show
// its one insertion string and nothing else, and the IDs must stay those
// that administrators filter on.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "event_messages.h"
#include "gtest/gtest.h"

namespace morvane {
namespace {

class EventMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* binary = std::getenv("MORVANE_BINARY");
    if (binary == nullptr || *binary == '\0') {
      GTEST_SKIP() << "MORVANE_BINARY does not name the built executable";
    }
    module_ =
        LoadLibraryExA(binary, /*hFile=*/nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << binary << ": error " << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // The event viewer's formatting of an entry with one insertion string.
  std::string Format(DWORD id, const std::string& insertion) {
    DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(insertion.c_str())};
    char* text = nullptr;
    DWORD size = FormatMessageA(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
            FORMAT_MESSAGE_ARGUMENT_ARRAY,
        module_, id, /*dwLanguageId=*/0, reinterpret_cast<char*>(&text),
        /*nSize=*/0, reinterpret_cast<va_list*>(arguments));
    if (size == 0) return "<no message " + std::to_string(id) + ">";
    std::string result(text, size);
    LocalFree(text);
    return result;
  }

  HMODULE module_ = nullptr;
};

TEST_F(EventMessagesTest, EachTypesMessageIsItsTextAlone) {
  static const struct {
    DWORD id;
    DWORD event_id;  // as the event viewer shows it and the README lists it
  } messages[] = {
      {MORVANE_EVENT_ERROR, 1},
      {MORVANE_EVENT_WARNING, 2},
      {MORVANE_EVENT_INFORMATION, 3},
  };
  static const char* const texts[] = {
      "Service failed on start: '' is not a valid integer value",
      "System Error.  Code: 5.\r\nAccess is denied",
      "100% of %1 and %%2 stay as they are",
      "8-bit \xc0\xe9\xff text",
  };
  for (const auto& m : messages) {
    EXPECT_EQ(m.id, m.event_id);
    for (const char* text : texts) {
      EXPECT_EQ(Format(m.id, text), text) << "event ID " << m.id;
    }
  }
}

}  // namespace
}  // namespace morvane
