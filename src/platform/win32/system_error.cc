// System message texts on Windows, from the system's own message table.
// Any thread may call it.
#include "platform/system_error.h"

#include <windows.h>

namespace morvane::platform {

std::string SystemErrorText(std::uint32_t code) {
  char buffer[1024];
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      /*lpSource=*/nullptr, code, /*dwLanguageId=*/0, buffer, sizeof buffer,
      /*Arguments=*/nullptr);
  std::string text(buffer, length);
  // The table's texts end in a period and CR LF; the log and the event log
  // show them inside sentences of their own.
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
          text.back() == '\n' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace morvane::platform
