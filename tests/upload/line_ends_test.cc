// The spool reader's CR scans against the plainest reading of what they
// promise. The fast paths take sixteen and eight bytes at a time, so the
// cases put CRs and LFs on each side of those edges, and a sweep puts them
// at every place of short ranges.
#include "upload/line_ends.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane {
namespace {

using namespace std::string_view_literals;

std::size_t PlainCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') continue;
    if (i + 1 == text.size() || text[i + 1] != '\n') {
      return kNotAllBeforeLineFeeds;
    }
    ++count;
  }
  return count;
}

std::string PlainDrop(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

std::string Dropped(std::string text) {
  text.resize(DropCarriageReturns(text.data(), text.data() + text.size()));
  return text;
}

std::size_t Counted(const std::string& text) {
  return CountCarriageReturnsBeforeLineFeeds(text.data(),
                                             text.data() + text.size());
}

// Control bytes by name, so that a failure shows which bytes differ.
std::string Visible(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r') {
      out += "<CR>";
    } else if (c == '\n') {
      out += "<LF>";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

constexpr std::size_t kNot = kNotAllBeforeLineFeeds;

TEST(LineEndsTest, Table) {
  const std::string x15(15, 'x');
  const std::string x16(16, 'x');
  const std::string y20(20, 'y');
  const struct {
    std::string text;
    std::size_t crs;  // what the count says
    std::string without_crs;
  } cases[] = {
      {"", 0, ""},
      {"abc", 0, "abc"},
      {"\n\n", 0, "\n\n"},
      {"\r\n", 1, "\n"},
      {"a\r\nb\r\n", 2, "a\nb\n"},
      {"\r", kNot, ""},  // its follower lies outside the range
      {"a\rb", kNot, "ab"},
      {"\r\r\n", kNot, "\n"},
      {"\n\r", kNot, "\n"},
      {"\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r", kNot, ""},
      // A CR LF across the sixteen-byte edge, and one at each side of it.
      {x15 + "\r\n" + y20, 1, x15 + "\n" + y20},
      {x16 + "\r\n" + y20, 1, x16 + "\n" + y20},
      {"x\r\n" + x15 + "\r\n" + y20 + "\r\n", 3,
       "x\n" + x15 + "\n" + y20 + "\n"},
      // A lone CR in the fast loop and in the tail after it.
      {x15 + "\r" + y20, kNot, x15 + y20},
      {"\r\n" + x16 + y20 + "\r", kNot, "\n" + x16 + y20},
      {"\r\n" + x16 + y20 + "\rz", kNot, "\n" + x16 + y20 + "z"},
      // Several CRs in one eight-byte word, and one in each of two words.
      {"ab\r\ncd\r\nef\r\ngh\r\n" + y20, 4, "ab\ncd\nef\ngh\n" + y20},
      {"a\r\r\rbcdefghijkl\rmnopqrstuvwxyz", kNot, "abcdefghijklmnopqrstuvwxyz"},
      {"abcdef\r\nhijklm\r\nopqrstuvwxyz", 2, "abcdef\nhijklm\nopqrstuvwxyz"},
      // Bytes with the high bit set are no CR to the word-wide test.
      {"\x8d\xff\x0d\n\x8d\x0c\x0e\x8d\x8d\x8d\x8d\x8d\x8d\x8d\x8d\x8d\x8d\x8d",
       1, "\x8d\xff\n\x8d\x0c\x0e\x8d\x8d\x8d\x8d\x8d\x8d\x8d\x8d\x8d\x8d\x8d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Counted(c.text), c.crs) << Visible(c.text);
    EXPECT_EQ(Visible(Dropped(c.text)), Visible(c.without_crs))
        << Visible(c.text);
  }
}

TEST(LineEndsTest, EveryPlaceOfOneOrTwoCrsInShortRanges) {
  // Lengths past two SSE blocks and their followers; each CR is followed
  // by an LF, by another byte, or by the end of the range.
  for (std::size_t size = 1; size <= 40; ++size) {
    for (std::size_t i = 0; i < size; ++i) {
      for (std::size_t j = i; j < size; ++j) {
        for (bool lf_after : {false, true}) {
          std::string text(size, 'a');
          for (std::size_t k = 0; k < size; ++k) {
            text[k] = static_cast<char>('a' + k % 26);
          }
          text[i] = '\r';
          text[j] = '\r';
          if (lf_after) {
            if (i + 1 < size && i + 1 != j) text[i + 1] = '\n';
            if (j + 1 < size) text[j + 1] = '\n';
          }
          const std::size_t counted = Counted(text);
          const std::string dropped = Dropped(text);
          if (counted != PlainCount(text) || dropped != PlainDrop(text)) {
            ADD_FAILURE() << Visible(text) << ": count " << counted
                          << ", squeezed " << Visible(dropped);
            return;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace morvane
