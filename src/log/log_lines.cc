/*
 * Builds the activity log's file lines as strings; every line that names a file passes the name
 * through EscapedName, which replaces only CR and LF and copies all other bytes unchanged.
 */
#include "log/log_lines.h"

namespace morvane {

std::string EscapedName(std::string_view name) {
  std::string text;
  // Reserves the unescaped size; each CR or LF adds two bytes, so "a\nb" becomes the five bytes
  // a%0Ab.
  text.reserve(name.size());
  for (char c : name) {
    if (c == '\r') {
      text += "%0D";
    } else if (c == '\n') {
      text += "%0A";
    } else {
      text += c;
    }
  }
  return text;
}

std::string SentLine(std::string_view name) { return " " + EscapedName(name); }

std::vector<std::string> ErrorLines(std::string_view name,
                                    std::string_view step_message,
                                    std::int32_t code, FileFate fate) {
  std::string failure = " ERROR occured with file " + EscapedName(name);
  switch (fate) {
    case FileFate::kKept:
      failure += ", file not sent and kept";
      break;
    case FileFate::kErased:
      failure += ", file not sent and erased";
      break;
    case FileFate::kMoved:
      failure += ", file not sent and moved";
      break;
  }
  std::string message = " error message is: ";
  message.append(step_message);
  // The lines come back in the order failure, message, code; code 5 gives " IOResult code is: 5".
  return {std::move(failure), std::move(message),
          " IOResult code is: " + std::to_string(code)};
}

std::string EraseFailureLine(std::string_view name) {
  return " ERROR occured with file " + EscapedName(name) +
         ", can not erase file";
}

}  // namespace morvane
