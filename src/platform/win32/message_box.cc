/*
 * Shows message boxes through MessageBoxA and turns UTF-8 text into the system's ANSI code page
 * for them. SystemMessageBoxes hands out one function-local static WindowsMessageBoxes that has no
 * owner window.
 */
#include "platform/message_box.h"

#include <windows.h>

#include <string>

namespace morvane::platform {
namespace {

class WindowsMessageBoxes final : public MessageBoxes {
 public:
  void Show(std::string_view caption, std::string_view text,
            MessageBoxKind kind) override {
    // Every kind gets only an OK button. kApplicationError adds MB_TASKMODAL to the error icon.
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
    // A string_view need not end in NUL, so both texts are copied before c_str() is taken.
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

std::string BoxTextFromUtf8(std::string_view utf8) {
  // A zero length would fail MultiByteToWideChar, so empty input returns early.
  if (utf8.empty()) return std::string();
  const int length = static_cast<int>(utf8.size());
  int wide_size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  // When a measure fails, the UTF-8 bytes come back unchanged rather than empty.
  if (wide_size <= 0) return std::string(utf8);
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), wide_size);
  // With no default character given, characters the ANSI page lacks become that page's own
  // default.
  int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_size, nullptr, 0,
                                 /*lpDefaultChar=*/nullptr,
                                 /*lpUsedDefaultChar=*/nullptr);
  if (size <= 0) return std::string(utf8);
  std::string ansi(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_size, ansi.data(), size,
                      nullptr, nullptr);
  return ansi;
}

}  // namespace morvane::platform
