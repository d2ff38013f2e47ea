// Modal message boxes: the registration's outcome and the run time's box for
// an error that escapes the run. Show returns only once the user has closed
// the box (on Windows); on Linux the box is a line of text. Main thread only.
#ifndef MORVANE_PLATFORM_MESSAGE_BOX_H_
#define MORVANE_PLATFORM_MESSAGE_BOX_H_

#include <string>
#include <string_view>

namespace morvane::platform {

enum class MessageBoxKind {
  kInformation,  // information icon, one OK button
  kError,        // error icon, one OK button
  // The run time's box for an error nothing caught: error icon, and modal
  // to the whole task rather than to one window.
  kApplicationError,
};

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows `text` under `caption` and waits until the box is closed. The
  // bytes are shown as given (8-bit, the system's code page).
  virtual void Show(std::string_view caption, std::string_view text,
                    MessageBoxKind kind) = 0;
};

// The system's boxes. Windows: MessageBoxA. Linux, where a service has no
// desktop: "<caption>: <text>" and a line end on stdout for information, on
// stderr for the error kinds; the text's own bytes (CR LF included) are kept,
// and the final LF is left out when the text already ends with one.
MessageBoxes& SystemMessageBoxes();

// UTF-8 text (a name written in the source) in the code page the boxes
// show: the system's ANSI code page on Windows, with "?" for a character it
// lacks; unchanged on Linux, where the terminal reads UTF-8.
std::string BoxTextFromUtf8(std::string_view utf8);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_MESSAGE_BOX_H_
