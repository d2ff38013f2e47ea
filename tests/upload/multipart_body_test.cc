/*
 * Checks, byte for byte, the multipart/form-data body built for one field. The boundary is eight
 * hyphens followed by the fixed clock's reading as month, day, two-digit year, hour, minute,
 * second and millisecond. The body is Head, Value and Tail joined in that order. A boundary that
 * occurs in the value is replaced by the next millisecond's reading, carried through the calendar.
 * BoundaryScan must reach the same choice when it sees the value in pieces. Field names keep their
 * bytes, except that quote, CR and LF are percent-escaped.
 */
#include "upload/multipart_body.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "support/fixed_clock.h"

namespace morvane {
namespace {

using testing::At;
using testing::FixedClock;

// Joins the three pieces in the order they go out, so Size can be checked against a real byte
// count.
std::string WholeBody(const MultipartBody& body) {
  return body.Head() + body.Value() + body.Tail();
}

TEST(MultipartBodyTest, WorkedExampleByteForByte) {
  FixedClock clock(At(2025, 1, 2, 13, 4, 5, 678));
  MultipartBody body(clock);
  body.AddField("order1.txt", "line1\nline2\n");

  // Eight hyphens, then 01 02 25 13 04 05 678 from the clock: month, day, two-digit year, hour,
  // minute, second and three-digit millisecond, 23 characters in all.
  const std::string b = "--------010225130405678";
  EXPECT_EQ(body.Boundary(), b);
  EXPECT_EQ(body.ContentType(), "multipart/form-data; boundary=" + b);
  // The value keeps its bare LFs; only the framing uses CR LF, and two CR LFs follow the value
  // before the closing delimiter.
  EXPECT_EQ(WholeBody(body),
            "--" + b +
                "\r\n"
                "Content-Disposition: form-data; name=\"order1.txt\"\r\n"
                "\r\n"
                "line1\nline2\n"
                "\r\n\r\n"
                "--" +
                b + "--\r\n");
  // 125 traced: 27 for the opening delimiter line, 51 for the Content-Disposition line with its
  // 10-byte name, 2 for the blank line, 12 for the value, 4 after it and 29 for the closing line.
  // Without name and value the layout is 103, which later tests add to.
  EXPECT_EQ(body.Size(), 125u);
  EXPECT_EQ(WholeBody(body).size(), body.Size());
}

TEST(MultipartBodyTest, BoundaryIsTheClockReading) {
  // Each year is cut to its last two digits, so 2100 gives 00 and 1999 gives 99, and a millisecond
  // below 100 is padded to three digits, so 5 gives 005.
  static const struct {
    platform::LocalTime time;
    const char* boundary;
  } cases[] = {
      {At(2025, 1, 2, 13, 4, 5, 678), "--------010225130405678"},
      {At(2009, 12, 31, 23, 59, 59, 999), "--------123109235959999"},
      {At(2100, 7, 4, 0, 0, 0, 5), "--------070400000000005"},
      {At(1999, 10, 10, 9, 8, 7, 60), "--------101099090807060"},
  };
  for (const auto& c : cases) {
    FixedClock clock(c.time);
    MultipartBody body(clock);
    EXPECT_EQ(body.Boundary(), c.boundary) << c.boundary;
    // Every reading has the same width, which the 25-byte Head prefix check further down relies
    // on.
    EXPECT_EQ(body.Boundary().size(), 23u);
  }
}

// An empty value still gets its full frame: 103 fixed bytes plus the 7-byte name, and the blank
// line after the header runs straight into the CR LF pair that ends the value.
TEST(MultipartBodyTest, EmptyValueIsTheBareLayout) {
  FixedClock clock(At(2025, 1, 2, 13, 4, 5, 678));
  MultipartBody body(clock);
  body.AddField("a b.txt", "");
  EXPECT_EQ(body.Size(), 103u + 7u);
  const std::string whole = WholeBody(body);
  EXPECT_NE(whole.find("name=\"a b.txt\"\r\n\r\n\r\n\r\n--" + body.Boundary() +
                       "--\r\n"),
            std::string::npos)
      << whole;
}

// All 256 byte values appear twice, so any escaping or re-encoding of the value would show. The
// size is 103 plus the 9-byte name plus 512.
TEST(MultipartBodyTest, EveryByteValueGoesOutUntouched) {
  std::string value;
  for (int i = 0; i < 256; ++i) value.push_back(static_cast<char>(i));
  value += value;  // CR LF pairs, quotes and hyphens in every position
  FixedClock clock(At(2025, 3, 4, 5, 6, 7, 8));
  MultipartBody body(clock);
  body.AddField("bytes.txt", value);
  EXPECT_EQ(body.Value(), value);
  EXPECT_EQ(body.Size(), 103u + 9u + 512u);
  EXPECT_EQ(body.Boundary(), "--------030425050607008");
}

// Only the double quote, CR and LF become %22, %0D and %0A. Bytes above 0x7F and a literal percent
// sign pass unchanged, so a name that already looks escaped is not escaped again.
TEST(MultipartBodyTest, NameBytesAreKeptButQuotesAndLineEndsAreEscaped) {
  static const struct {
    const char* name;
    const char* sent;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"with blank.txt", "with blank.txt"},
      {"\xC0\xFF\x80.txt", "\xC0\xFF\x80.txt"},
      {"a\"b.txt", "a%22b.txt"},
      {"evil.txt\"\r\nX-Forged: 1\r\n", "evil.txt%22%0D%0AX-Forged: 1%0D%0A"},
      {"%22.txt", "%22.txt"},
  };
  FixedClock clock(At(2025, 1, 2, 13, 4, 5, 678));
  for (const auto& c : cases) {
    MultipartBody body(clock);
    body.AddField(c.name, "v");
    EXPECT_EQ(body.Head(), "--" + body.Boundary() +
                               "\r\nContent-Disposition: form-data; name=\"" +
                               c.sent + "\"\r\n\r\n")
        << c.name;
    // The size follows the escaped name, so each escape adds two bytes over the raw character it
    // replaces.
    EXPECT_EQ(body.Size(), 103u + std::string(c.sent).size() + 1u) << c.name;
  }
}

// The first row holds the boundary inside a longer run of hyphens, which still counts as an
// occurrence. The last row shows that a reading one millisecond earlier leaves the boundary as it
// was.
TEST(MultipartBodyTest, BoundaryFoundInTheValueIsReplacedByALaterReading) {
  static const struct {
    platform::LocalTime time;
    const char* value;
    const char* boundary;
  } cases[] = {
      // The next millisecond.
      {At(2025, 1, 2, 13, 4, 5, 678), "x\r\n----------010225130405678--\r\n",
       "--------010225130405679"},
      // The next one is taken too: skip both.
      {At(2025, 1, 2, 13, 4, 5, 678),
       "--------010225130405678 --------010225130405679",
       "--------010225130405680"},
      // Carried through the calendar, into the next year.
      {At(2024, 12, 31, 23, 59, 59, 999), "--------123124235959999",
       "--------010125000000000"},
      // A leap day.
      {At(2024, 2, 28, 23, 59, 59, 999), "--------022824235959999",
       "--------022924000000000"},
      // Boundary-like text that is not the boundary changes nothing.
      {At(2025, 1, 2, 13, 4, 5, 678), "--------010225130405677",
       "--------010225130405678"},
  };
  for (const auto& c : cases) {
    FixedClock clock(c.time);
    MultipartBody body(clock);
    body.AddField("f.txt", c.value);
    EXPECT_EQ(body.Boundary(), c.boundary) << c.value;
    // Whatever reading is picked must not occur anywhere in the value, and each piece that names
    // the boundary must use the new one.
    EXPECT_EQ(std::string(c.value).find(body.Boundary()), std::string::npos)
        << c.value;
    // The first 25 bytes are the two leading hyphens and the 23-character boundary.
    EXPECT_EQ(body.Head().substr(0, 25), "--" + body.Boundary()) << c.value;
    EXPECT_EQ(body.Tail(), "\r\n\r\n--" + body.Boundary() + "--\r\n")
        << c.value;
    EXPECT_EQ(body.ContentType(),
              "multipart/form-data; boundary=" + body.Boundary())
        << c.value;
  }
}

// The value holds every millisecond of second 05, from 000 through 999, so the search carries into
// the next second and settles on 06000.
TEST(MultipartBodyTest, ValueFullOfBoundariesStillFindsAFreeOne) {
  FixedClock clock(At(2025, 1, 2, 13, 4, 5, 0));
  std::string value;
  for (int ms = 0; ms < 1000; ++ms) {
    char digits[4];
    std::snprintf(digits, sizeof(digits), "%03d", ms);
    value += "--------010225130405" + std::string(digits) + "\n";
  }
  MultipartBody body(clock);
  body.AddField("f.txt", value);
  EXPECT_EQ(body.Boundary(), "--------010225130406000");
}

// The boundary found over a value seen in pieces is the one AddField picks
// from the value held whole, wherever the pieces split it.
TEST(MultipartBodyTest, ScanInPiecesFindsTheBoundaryAddFieldPicks) {
  // Builds consecutive readings starting at from_ms. Only even ones end in LF, so an odd reading
  // runs straight into the next one's hyphens. A millisecond past 999 bumps the seconds digit.
  auto readings = [](int from_ms, int count) {
    std::string value;
    for (int ms = from_ms; ms < from_ms + count; ++ms) {
      char digits[8];
      std::snprintf(digits, sizeof(digits), "%03d", ms % 1000);
      value += "--------01022513040" + std::to_string(5 + ms / 1000) +
               digits + (ms % 2 == 0 ? "\n" : "");
    }
    return value;
  };
  // Runs of hyphens of every length, most followed by a reading of the
  // first second, some by other digits or text, in one long value.
  auto mixed = [] {
    // The fixed seed gives the same generated value on every run.
    std::mt19937 random(15);
    std::string value;
    while (value.size() < 20000) {
      value += std::string(4 + random() % 10, '-');
      char digits[8];
      std::snprintf(digits, sizeof(digits), "%03u",
                    static_cast<unsigned>(random() % 400));
      // Each run of 4 to 13 hyphens is followed by one of three things: unrelated text, a reading
      // cut short before its seconds, or a full reading of second 05 with a millisecond below 400.
      switch (random() % 4) {
        case 0:
          value += "x-y";
          break;
        case 1:
          value += "0102251304";
          break;
        default:
          value += std::string("010225130405") + digits;
      }
    }
    return value;
  };
  static const struct {
    const char* what;
    std::string value;
  } cases[] = {
      {"hyphen runs and readings mixed", mixed()},
      {"no boundary", "plain text\n"},
      {"the first reading", "x\r\n----------010225130405000--\r\n"},
      {"two readings", "--------010225130405000 --------010225130405001"},
      {"a boundary-like text only", "--------010225130404999"},
      {"hyphens before the digits", "---------------010225130405000"},
      {"a thousand readings", readings(0, 1000)},
  };
  // Sizes 22, 23 and 24 put piece edges just before, at and just after the boundary's length. Size
  // 1 splits every reading at every byte.
  static const std::size_t kPieceSizes[] = {1, 7, 22, 23, 24, 4096};
  for (const auto& c : cases) {
    FixedClock clock(At(2025, 1, 2, 13, 4, 5, 0));
    MultipartBody whole(clock);
    whole.AddField("f.txt", c.value);
    for (std::size_t size : kPieceSizes) {
      MultipartBody body(clock);
      // The scan is only ever fed the pieces, never the whole value.
      BoundaryScan scan(body);
      for (std::size_t at = 0; at < c.value.size(); at += size) {
        scan.Feed(std::string_view(c.value).substr(at, size));
      }
      EXPECT_EQ(scan.FreeBoundary(), whole.Boundary())
          << c.what << ", pieces of " << size;
    }
  }
}

// The value fills the scan's window and holds six readings more, milliseconds 0 to kWindow+5. The
// expected 06030 is 1030 ms, so kWindow + 6 is 1030 and kWindow is 1024.
TEST(MultipartBodyTest, ScanOfAValueHoldingAWholeWindowTakesTheNext) {
  FixedClock clock(At(2025, 1, 2, 13, 4, 5, 0));
  std::string value;
  for (std::size_t ms = 0; ms < BoundaryScan::kWindow + 6; ++ms) {
    char digits[8];
    std::snprintf(digits, sizeof(digits), "%02zu%03zu", 5 + ms / 1000,
                  ms % 1000);
    value += std::string("--------0102251304") + digits + "\n";
  }
  MultipartBody whole(clock);
  whole.AddField("f.txt", value);
  MultipartBody body(clock);
  BoundaryScan first(body);
  first.Feed(value);
  // An empty result means every reading in the scan's first window is taken.
  EXPECT_EQ(first.FreeBoundary(), "");
  // With kWindow as its second argument the scan covers the readings after the first window. There
  // the first free one matches what AddField found over the whole value.
  BoundaryScan next(body, BoundaryScan::kWindow);
  next.Feed(value);
  EXPECT_EQ(next.FreeBoundary(), whole.Boundary());
  EXPECT_EQ(whole.Boundary(), "--------010225130406030");
}

}  // namespace
}  // namespace morvane
