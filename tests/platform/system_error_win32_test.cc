// System error texts on Windows come from the system's message table and
// lose their final period and line end.
#include <windows.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/system_error.h"

namespace morvane::platform {
namespace {

std::string RawText(DWORD code) {
  char buffer[1024];
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, buffer, sizeof buffer, nullptr);
  return std::string(buffer, length);
}

TEST(Win32SystemErrorTest, TextIsTheSystemsWithoutItsEnding) {
  // The exact words differ between Windows and Wine; what is promised is the
  // system's own text, cut before its final period and line end.
  for (std::uint32_t code : {2u, 3u, 5u, 32u, 1060u, 1063u, 1073u, 10061u}) {
    const std::string raw = RawText(code);
    const std::string text = SystemErrorText(code);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_EQ(raw.compare(0, text.size(), text), 0) << code << ": " << raw;
    const char last = text.back();
    EXPECT_TRUE(last != '.' && last != ' ' && last != '\r' && last != '\n')
        << code << ": [" << text << "]";
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code;
  }
}

TEST(Win32SystemErrorTest, UnknownCodeHasNoText) {
  EXPECT_EQ(SystemErrorText(0x2FFFFFFF), "");
}

}  // namespace
}  // namespace morvane::platform
