#include "platform/message_box.h"

#include <windows.h>

#include <string>

namespace morvane::platform {
namespace {

class WindowsMessageBoxes : public MessageBoxes {
 public:
  void Show(std::string_view caption, std::string_view text,
            MessageBoxKind kind) override {
    UINT style = MB_OK;
    switch (kind) {
      case MessageBoxKind::kInformation:
        style |= MB_ICONINFORMATION;
        break;
      case MessageBoxKind::kError:
        style |= MB_ICONERROR;
        break;
      case MessageBoxKind::kApplicationError:
        style |= MB_ICONERROR | MB_TASKMODAL;
        break;
    }
    const std::string caption_z(caption);
    const std::string text_z(text);
    MessageBoxA(/*hWnd=*/nullptr, text_z.c_str(), caption_z.c_str(), style);
  }
};

}  // namespace

MessageBoxes& SystemMessageBoxes() {
  static WindowsMessageBoxes boxes;
  return boxes;
}

}  // namespace morvane::platform
