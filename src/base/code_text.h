// The one lookup from a number to its fixed text. The tables of texts shown
// by number (Windows system messages on Linux, Windows Sockets texts, the
// Schannel texts under Wine) are each kept beside the code that owns them
// and read through this.
#ifndef MORVANE_BASE_CODE_TEXT_H_
#define MORVANE_BASE_CODE_TEXT_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace morvane {

struct CodeText {
  std::uint32_t code;
  std::string_view text;
};

// The text of `code` in `table`, or an empty view when the table has none.
constexpr std::string_view LookUpCodeText(std::span<const CodeText> table,
                                          std::uint32_t code) {
  for (const CodeText& entry : table) {
    if (entry.code == code) return entry.text;
  }
  return {};
}

}  // namespace morvane

#endif  // MORVANE_BASE_CODE_TEXT_H_
