/*
 * Turns the bytes of a regedit-style export into text and collects one key's values from it.
 * DecodeRegistryFile comes first: it gives UTF-8 text and says whether plain text may be appended
 * to the file. ParseRegistryKey then walks the text line by line, tracking whether the current
 * section is the wanted key, and hands each value's data to ParseData. Values keep Windows byte
 * layouts: text ends with a NUL byte and a dword is four little-endian bytes.
 */
#include "platform/posix/registry_file.h"

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "platform/registry.h"

namespace morvane::platform {
namespace {

using ascii::EqualsIgnoreCase;
using ascii::HexDigitValue;
using ascii::StartsWithIgnoreCase;
using ascii::TrimLeft;
using ascii::TrimRight;

// True when nothing but blanks or a comment follows.
bool OnlyTrailer(std::string_view rest) {
  rest = TrimLeft(rest);
  return rest.empty() || rest.front() == ';';
}

// A quoted text with the escapes \\ and \"; `s` starts at the opening quote.
// Sets `consumed` to the length up to and including the closing quote.
std::optional<std::string> ParseQuoted(std::string_view s, size_t* consumed) {
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size() &&
        (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out.push_back(s[++i]);
    } else if (c == '"') {
      *consumed = i + 1;
      return out;
    } else {
      out.push_back(c);
    }
  }
  // No closing quote: the text is rejected and consumed is left unset.
  return std::nullopt;
}

// Comma-separated bytes of one or two hex digits each: "41, 0a," gives the bytes 0x41 0x0A, and an
// empty list gives empty data.
std::optional<std::string> ParseHexList(std::string_view list) {
  std::string out;
  list = TrimRight(list);
  if (list.empty()) return out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string_view item = list.substr(start, comma == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : comma - start);
    item = ascii::Trim(item);
    if (item.empty()) {
      // Only a trailing comma may leave an empty item.
      if (comma != std::string_view::npos) return std::nullopt;
      break;
    }
    if (item.size() > 2) return std::nullopt;
    int value = 0;
    for (char c : item) {
      int d = HexDigitValue(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + d;
    }
    out.push_back(static_cast<char>(value));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

struct ParsedData {
  std::uint32_t type;
  std::string data;
};

// Parses the data after "=". Returns nullopt for data that can't be parsed.
std::optional<ParsedData> ParseData(std::string_view data) {
  data = TrimLeft(data);
  if (!data.empty() && data.front() == '"') {
    size_t consumed = 0;
    std::optional<std::string> text = ParseQuoted(data, &consumed);
    if (!text || !OnlyTrailer(data.substr(consumed))) return std::nullopt;
    // The NUL is stored as part of the data, so a value written "abc" is four bytes long.
    text->push_back('\0');
    return ParsedData{kRegSz, std::move(*text)};
  }
  if (StartsWithIgnoreCase(data, "dword:")) {
    std::string_view digits = data.substr(6);
    size_t n = 0;
    std::uint32_t value = 0;
    while (n < digits.size() && HexDigitValue(digits[n]) >= 0) {
      value = value * 16 + static_cast<std::uint32_t>(HexDigitValue(digits[n]));
      ++n;
    }
    // One to eight digits, so the value fits 32 bits; "dword:0000001f" gives 31.
    if (n == 0 || n > 8 || !OnlyTrailer(digits.substr(n))) return std::nullopt;
    std::string bytes(4, '\0');
    // Least significant byte first: 31 is stored as 1f 00 00 00.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return ParsedData{kRegDword, std::move(bytes)};
  }
  if (StartsWithIgnoreCase(data, "hex")) {
    std::string_view rest = data.substr(3);
    std::uint32_t type = kRegBinary;
    if (!rest.empty() && rest.front() == '(') {
      size_t close = rest.find(')');
      // close == 1 is "hex()" and close > 9 is more than eight digits; "hex(7):" gives type 7, and
      // plain "hex:" stays binary.
      if (close == std::string_view::npos || close == 1 || close > 9) {
        return std::nullopt;
      }
      type = 0;
      for (char c : rest.substr(1, close - 1)) {
        int d = HexDigitValue(c);
        if (d < 0) return std::nullopt;
        type = type * 16 + static_cast<std::uint32_t>(d);
      }
      rest = rest.substr(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    rest = rest.substr(1);
    // Hex data holds no ';', so everything from one on is a comment.
    size_t comment = rest.find(';');
    if (comment != std::string_view::npos) rest = rest.substr(0, comment);
    std::optional<std::string> bytes = ParseHexList(rest);
    if (!bytes) return std::nullopt;
    return ParsedData{type, std::move(*bytes)};
  }
  return std::nullopt;
}

void Remove(std::vector<RegistryValue>* values, const std::string& name) {
  auto same = [&](const RegistryValue& v) {
    return EqualsIgnoreCase(v.name, name);
  };
  values->erase(std::remove_if(values->begin(), values->end(), same),
                values->end());
}

// A later line for a name replaces the earlier one.
void Store(std::vector<RegistryValue>* values, RegistryValue value) {
  Remove(values, value.name);
  values->push_back(std::move(value));
}

void AppendUtf8(char32_t c, std::string* out) {
  // UTF-8 by code point range: U+00E9 takes the two-byte branch and becomes C3 A9.
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

// UTF-16LE text with its mark is converted to UTF-8 and marked not appendable, as a section added
// in single-byte text would not read back; other input passes through unchanged apart from a UTF-8
// mark.
std::string DecodeRegistryFile(std::string_view bytes, bool* appendable) {
  constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
  constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  if (bytes.starts_with(kUtf16LeMark)) {
    *appendable = false;
    std::string text;
    auto unit = [bytes](std::size_t i) {
      return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   static_cast<unsigned char>(bytes[i + 1])
                                       << 8);
    };
    // An odd last byte is no code unit and is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      char32_t c = unit(i);
      // A high half followed by a low half joins into one code point: D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600, which AppendUtf8 writes as F0 9F 98 80.
      if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() &&
          unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
        i += 2;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;  // a lone half of a pair
      }
      AppendUtf8(c, &text);
    }
    return text;
  }
  // Appending is refused when the remaining bytes start with a UTF-16BE mark or hold a NUL byte
  // anywhere.
  if (bytes.starts_with(kUtf8Mark)) bytes.remove_prefix(kUtf8Mark.size());
  *appendable = !bytes.starts_with(kUtf16BeMark) &&
                bytes.find('\0') == std::string_view::npos;
  return std::string(bytes);
}

// Returns whether any header named the key, even one with no values; values is emptied first, so a
// false return leaves it empty.
bool ParseRegistryKey(std::string_view text, std::string_view key_name,
                      std::vector<RegistryValue>* values) {
  values->clear();
  bool found = false;
  bool in_key = false;
  size_t pos = 0;
  auto next_line = [&](std::string_view* line) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    *line = text.substr(pos, end - pos);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    pos = end + 1;
    return true;
  };

  std::string_view line;
  while (next_line(&line)) {
    std::string_view s = TrimLeft(line);
    if (s.empty() || s.front() == ';') continue;
    if (s.front() == '[') {
      // The last ']' closes the header; a header without one matches nothing, so it ends any
      // matching section before it.
      size_t close = s.rfind(']');
      std::string_view name = s.substr(
          1, close == std::string_view::npos ? s.size() - 1 : close - 1);
      while (!name.empty() && name.back() == '\\') name.remove_suffix(1);
      // With trailing backslashes stripped, [HKEY_LOCAL_MACHINE\Software\M\] matches the same key
      // as the name without them.
      in_key =
          close != std::string_view::npos && EqualsIgnoreCase(name, key_name);
      // A key whose section appears twice gets the values of both, a later line replacing an
      // earlier one of the same name.
      found = found || in_key;
      continue;
    }
    if (!in_key) continue;

    RegistryValue value;
    size_t after_name = 0;
    // '@' is the default value, stored under the empty name.
    if (s.front() == '@') {
      after_name = 1;
    } else if (s.front() == '"') {
      std::optional<std::string> name = ParseQuoted(s, &after_name);
      if (!name) continue;  // names nothing
      value.name = std::move(*name);
    } else {
      continue;  // names nothing
    }

    // Hex data may go on over lines that end with a backslash.
    auto continues = [after_name](std::string_view l) {
      size_t eq = l.find('=', after_name);
      std::string_view end = TrimRight(l);
      return eq != std::string_view::npos && !end.empty() &&
             end.back() == '\\' &&
             StartsWithIgnoreCase(TrimLeft(l.substr(eq + 1)), "hex");
    };
    std::string logical(s);
    std::string_view more;
    while (continues(logical) && next_line(&more)) {
      // Drops the backslash, along with any blanks after it, before the next line is appended.
      logical.resize(TrimRight(logical).size() - 1);
      logical.append(TrimLeft(more));
    }

    std::string_view rest =
        TrimLeft(std::string_view(logical).substr(after_name));
    std::optional<ParsedData> parsed;
    if (!rest.empty() && rest.front() == '=') {
      std::string_view data = TrimLeft(rest.substr(1));
      if (!data.empty() && data.front() == '-' && OnlyTrailer(data.substr(1))) {
        Remove(values, value.name);  // "name"=- deletes the value
        continue;
      }
      parsed = ParseData(data);
    }
    if (parsed) {
      value.type = parsed->type;
      value.data = std::move(parsed->data);
    } else {
      // Named but unreadable: a non-text type with data, so a read fails
      // loudly instead of taking a default.
      value.type = kRegNone;
      // The rest of the line, or "?" when nothing follows the name, becomes the data, so the value
      // is never empty.
      value.data = std::string(rest.empty() ? std::string_view("?") : rest);
    }
    Store(values, std::move(value));
  }
  return found;
}

}  // namespace morvane::platform
