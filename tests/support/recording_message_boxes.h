// A message-box seam for tests: records every box instead of showing it, and
// can run a hook while a box "stays open". Single-threaded, like the boxes.
#ifndef MORVANE_TESTS_SUPPORT_RECORDING_MESSAGE_BOXES_H_
#define MORVANE_TESTS_SUPPORT_RECORDING_MESSAGE_BOXES_H_

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace morvane::testing {

struct ShownBox {
  std::string caption;
  std::string text;
  platform::MessageBoxKind kind;
  bool operator==(const ShownBox&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ShownBox& box) {
  return out << "{" << box.caption << ", [" << box.text << "], kind "
             << static_cast<int>(box.kind) << "}";
}

class RecordingMessageBoxes final : public platform::MessageBoxes {
 public:
  void Show(std::string_view caption, std::string_view text,
            platform::MessageBoxKind kind) override {
    shown.push_back({std::string(caption), std::string(text), kind});
    if (while_open) while_open();
  }

  std::vector<ShownBox> shown;
  // Runs inside Show, as if the user kept the box open meanwhile.
  std::function<void()> while_open;
};

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_RECORDING_MESSAGE_BOXES_H_
