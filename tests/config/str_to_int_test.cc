/*
 * Table-driven tests fix which texts TryStrToInt turns into a 32-bit integer and which give no
 * value, and what message StrToInt's error carries. Leading spaces are accepted but trailing
 * spaces and tabs are not. Leading zeros still read as decimal. Hex is marked by $, 0x or a lone
 * x, and eight hex digits wrap into the negative range.
 */
#include "config/str_to_int.h"

#include <gtest/gtest.h>

#include <optional>

namespace morvane {
namespace {

// Hex past eight significant digits is refused, as $100000000 shows, while extra leading zeros
// before them are ignored.
TEST(StrToIntTest, ConvertsTheTimerTextsAdministratorsWrite) {
  static const struct {
    const char* text;
    std::optional<std::int32_t> expected;
  } cases[] = {
      {"30", 30},
      {" 30", 30},
      {"   30", 30},
      {"30 ", std::nullopt},
      {"\t30", std::nullopt},
      {"+30", 30},
      {"-5", -5},
      {"0", 0},
      {"030", 30},
      {"010", 10},
      {"$1E", 30},
      {"$1e", 30},
      {"0x1E", 30},
      {"0X1e", 30},
      {"x1E", 30},
      {"X1E", 30},
      {"-$10", -16},
      {"+$10", 16},
      {"$FFFFFFFF", -1},
      {"$80000000", -2147483647 - 1},
      {"$000000001", 1},  // leading zeros are not significant digits
      {"$100000000", std::nullopt},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"x", std::nullopt},
      {"+-3", std::nullopt},
      {"--3", std::nullopt},
      {"3a", std::nullopt},
      {"$1G", std::nullopt},
      {"1.5", std::nullopt},
      {"0x-1", std::nullopt},
      {"- 3", std::nullopt},
  };
  for (const auto& c : cases) {
    // The text goes into the failure output so a failing row names its input; a nullopt row means
    // the text must be refused.
    EXPECT_EQ(TryStrToInt(c.text), c.expected) << "text: \"" << c.text << "\"";
  }
}

TEST(StrToIntTest, FailureNamesTheWholeText) {
  static const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "'' is not a valid integer value"},
      {"30 ", "'30 ' is not a valid integer value"},
      {"2147483648", "'2147483648' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    const StatusOr<std::int32_t> value = StrToInt(c.text);
    EXPECT_FALSE(value.ok()) << "no error for \"" << c.text << "\"";
    // The message quotes the whole text unchanged, trailing space included, as the "30 " row
    // shows.
    EXPECT_EQ(value.status().message(), c.message);
  }
}

}  // namespace
}  // namespace morvane
