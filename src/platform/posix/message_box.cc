#include "platform/message_box.h"

#include <cstdio>
#include <string>

namespace morvane::platform {
namespace {

class ConsoleMessageBoxes final : public MessageBoxes {
 public:
  void Show(std::string_view caption, std::string_view text,
            MessageBoxKind kind) override {
    std::FILE* stream = kind == MessageBoxKind::kInformation ? stdout : stderr;
    // One write, so that a box never interleaves with another line.
    std::string line;
    line.reserve(caption.size() + text.size() + 3);
    line.append(caption).append(": ").append(text);
    if (line.back() != '\n') line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream);
    // The process may end right after the box; the user must see it first.
    std::fflush(stream);
  }
};

}  // namespace

MessageBoxes& SystemMessageBoxes() {
  static ConsoleMessageBoxes boxes;
  return boxes;
}

std::string BoxTextFromUtf8(std::string_view utf8) { return std::string(utf8); }

}  // namespace morvane::platform
