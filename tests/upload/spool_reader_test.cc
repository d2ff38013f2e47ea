// The spool reader against real files: the text it yields byte for byte,
// checked against a deliberately plain byte-at-a-time model of the reading
// rules, and the codes it returns for failed opens, reads and closes.
#include "upload/spool_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "platform/spool_files.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

using namespace std::string_view_literals;

// Shows control bytes by name, so that a failure says which bytes differ.
std::string Visible(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case '\n':
        out += "<LF>";
        break;
      case '\r':
        out += "<CR>";
        break;
      case 0x1a:
        out += "<SUB>";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          static const char kHex[] = "0123456789ABCDEF";
          out += "<";
          out += kHex[c >> 4];
          out += kHex[c & 15];
          out += ">";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

class SpoolReaderTest : public ::testing::Test {
 protected:
  enum class Way { kWhole, kInPieces };

  // Writes `bytes` as a spool file and reads it both ways: whole, and in
  // pieces (twice over one open file, as a streamed post does). Both must
  // give the same text without a failure, and the pieces must know whether
  // the text is the file's bytes.
  std::string ContentOf(std::string_view bytes) {
    // A fresh file each time: rewriting one in place makes ext4 flush it to
    // disk at every close, which slows thousands of rounds to a crawl.
    std::filesystem::remove(dir_.path() + "spool.txt");
    dir_.WriteFile("spool.txt", std::string(bytes));
    std::string whole = Read(Way::kWhole);
    std::string in_pieces = Read(Way::kInPieces);
    EXPECT_EQ(Visible(in_pieces), Visible(whole))
        << "in pieces, file: " << Visible(bytes);
    EXPECT_EQ(is_file_bytes_, whole == bytes) << "file: " << Visible(bytes);
    return whole;
  }

  std::string Read(Way way) {
    SpoolReader reader;
    EXPECT_TRUE(reader.Open(dir_.path() + "spool.txt").ok());
    std::string content;
    switch (way) {
      case Way::kWhole:
        EXPECT_TRUE(reader.ReadContent(content).ok());
        break;
      case Way::kInPieces: {
        // A measuring pass first, as a large file's post makes, then the
        // pass that yields the text.
        std::size_t measured = 0;
        std::string seen = MeasureInPieces(reader, measured);
        EXPECT_TRUE(reader.Rewind().ok());
        content = ReadInPieces(reader);
        EXPECT_EQ(measured, content.size()) << "measured length";
        EXPECT_EQ(Visible(WithoutCrBeforeLf(seen)), Visible(content))
            << "measured pieces";
        is_file_bytes_ = reader.ContentIsFileBytes();
        break;
      }
    }
    EXPECT_EQ(reader.Close().code(), 0u);
    return content;
  }

  static std::string MeasureInPieces(SpoolReader& reader,
                                     std::size_t& measured) {
    std::string seen;
    std::size_t size = 0;
    for (;;) {
      Result<std::string_view> piece = reader.MeasureContentPiece(size);
      if (!piece.ok()) {
        ADD_FAILURE() << "measuring read failed: " << piece.error().code();
        break;
      }
      if (piece.value().empty()) break;
      seen += piece.value();
      measured += size;
    }
    return seen;
  }

  // The measured pieces may keep the CR of each CR LF, and only that.
  static std::string WithoutCrBeforeLf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        continue;
      }
      out.push_back(text[i]);
    }
    return out;
  }

  static std::string ReadInPieces(SpoolReader& reader) {
    std::string content;
    for (;;) {
      Result<std::string_view> piece = reader.ReadContentPiece();
      if (!piece.ok()) {
        ADD_FAILURE() << "read failed: " << piece.error().code();
        break;
      }
      if (piece.value().empty()) break;
      content += piece.value();
    }
    // The end stays the end.
    Result<std::string_view> after = reader.ReadContentPiece();
    EXPECT_TRUE(after.ok() && after.value().empty());
    return content;
  }

  morvane::testing::TempDir dir_;
  bool is_file_bytes_ = false;
};

TEST_F(SpoolReaderTest, ContentTable) {
  static const struct {
    std::string_view file;
    std::string_view content;
  } cases[] = {
      {""sv, ""sv},
      {"a"sv, "a\n"sv},
      {"a\n"sv, "a\n"sv},
      {"a\r\nb"sv, "a\nb\n"sv},
      {"a\n\n"sv, "a\n\n"sv},
      {"\r\n"sv, "\n"sv},
      {"a\rb\n"sv, "ab\n"sv},
      {"a\r\r\nb"sv, "a\nb\n"sv},
      {"a\r"sv, "a\n"sv},
      {"\x1a"sv, ""sv},
      {"a\n\x1a"
       "b\n"sv,
       "a\n"sv},
      {"a\x1a"sv, "a\n"sv},
      {"a\x1a"
       "b\nc\n"sv,
       "a\nc\n"sv},
      {"a\x1a"
       "b\x1a"
       "c\nd\n"sv,
       "a\n"sv},
      {"a\0b\n"sv, "a\0b\n"sv},
      {"a\tb\r\n"sv, "a\tb\n"sv},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Visible(ContentOf(c.file)), Visible(c.content))
        << "file: " << Visible(c.file);
  }
}

TEST_F(SpoolReaderTest, EndOfTextByteMeansDependOnTheBlock) {
  static const struct {
    std::size_t xs;
    std::string content;
  } cases[] = {
      // The 0x1A is the 128th byte: inside the first block, so consumed.
      {127, std::string(127, 'x') + "\nnext\n"},
      // The 0x1A begins the second block: it ends the data.
      {128, std::string(128, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    std::string file = std::string(c.xs, 'x') + "\x1ayz\nnext\n";
    EXPECT_EQ(Visible(ContentOf(file)), Visible(c.content)) << c.xs << " x";
  }
}

TEST_F(SpoolReaderTest, LineEndsAcrossReadEdges) {
  // 128 is the block edge of the rules; 1 MiB is where this reader's own
  // reads meet. A CR LF split by either still ends one line, and a 0x1A
  // right after either is judged by its file offset.
  static const std::size_t kEdges[] = {128, 256, 1024 * 1024, 2 * 1024 * 1024};
  for (std::size_t edge : kEdges) {
    std::string head(edge - 1, 'a');
    EXPECT_EQ(Visible(ContentOf(head + "\r\nb")), Visible(head + "\nb\n"))
        << "CR LF split at " << edge;
    EXPECT_EQ(Visible(ContentOf(head + "\rcb")), Visible(head + "cb\n"))
        << "lone CR at " << edge;
    EXPECT_EQ(Visible(ContentOf(head + "\r\x1a"
                                       "b\n")),
              Visible(head + "\n"))
        << "CR then 0x1A at " << edge;
    EXPECT_EQ(Visible(ContentOf(head + "\n\x1a")), Visible(head + "\n"))
        << "0x1A at the start of a line at " << edge;
    // The rest of a line after a consumed 0x1A is skipped across the edge.
    EXPECT_EQ(Visible(ContentOf("x\x1a" + head + "\nnext\n")),
              Visible("x\nnext\n"))
        << "skipping across " << edge;
  }
}

TEST_F(SpoolReaderTest, LongLinesAreReadWhole) {
  std::string line(300, 'L');
  std::string tail(10, 't');
  EXPECT_EQ(ContentOf(line + "\r\n" + tail), line + "\n" + tail + "\n");

  // Longer than any one read, with a CR LF in the middle of it.
  std::string huge(2560 * 1024, 'h');
  huge[1300 * 1024] = '\r';
  huge[1300 * 1024 + 1] = '\n';
  std::string expected = huge;
  expected.erase(1300 * 1024, 1);
  EXPECT_EQ(ContentOf(huge), expected + "\n");
}

TEST_F(SpoolReaderTest, LargeFileIsReadExactly) {
  // Large enough for the reader to size the text from the file at once and
  // ask for huge pages: the text must still come out byte for byte.
  constexpr std::size_t kSize = 33u << 20;
  std::string file;
  std::string expected;
  file.reserve(kSize + 200);
  expected.reserve(kSize + 200);
  for (int i = 0; file.size() < kSize; ++i) {
    std::string text = "record " + std::to_string(i) + std::string(i % 97, '.');
    file += text + (i % 3 == 0 ? "\r\n" : "\n");
    expected += text + "\n";
  }
  file += "tail";
  expected += "tail\n";
  dir_.WriteFile("spool.txt", file);
  for (Way way : {Way::kWhole, Way::kInPieces}) {
    std::string content = Read(way);
    ASSERT_EQ(content.size(), expected.size()) << static_cast<int>(way);
    EXPECT_TRUE(content == expected) << static_cast<int>(way);
  }
}

TEST_F(SpoolReaderTest, BytesPassUnchanged) {
  // UTF-16 with its BOM: the CR bytes, followed by NUL, are dropped; each
  // LF byte ends a line, so the NUL after it begins the next one.
  EXPECT_EQ(Visible(ContentOf("\xff\xfeh\0i\0\r\0\n\0x\0"sv)),
            Visible("\xff\xfeh\0i\0\0\n\0x\0\n"sv));
  EXPECT_EQ(Visible(ContentOf("\xef\xbb\xbf"
                              "abc\r\n"sv)),
            Visible("\xef\xbb\xbf"
                    "abc\n"sv));

  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  // LF ends the first line, the CR before 0x0E is dropped, and the 0x1A at
  // offset 26 is consumed with the rest of its line, which is the file.
  std::string expected;
  for (int b = 0; b < 10; ++b) expected += static_cast<char>(b);
  expected += "\n\x0b\x0c";
  for (int b = 0x0e; b < 0x1a; ++b) expected += static_cast<char>(b);
  expected += "\n";
  EXPECT_EQ(Visible(ContentOf(every)), Visible(expected));

  // Without the 0x1A every other byte value, NUL and 0x80..0xFF included,
  // reaches the text.
  std::string no_sub = every;
  no_sub.erase(0x1a, 1);
  std::string expected_no_sub = no_sub;
  expected_no_sub.erase(0x0d, 1);
  EXPECT_EQ(Visible(ContentOf(no_sub)), Visible(expected_no_sub + "\n"));
}

// The reading rules as plainly as they can be written: one byte at a time
// from 128-byte blocks taken from the file in turn.
class ModelReader {
 public:
  explicit ModelReader(std::string_view file) : file_(file) {}

  std::string Content() {
    std::string content;
    while (!AtEnd()) content += ReadLine() + "\n";
    return content;
  }

 private:
  // The next byte, or -1 at the end of the data.
  int Peek() {
    if (pos_ == block_.size()) {
      if (eof_) return -1;
      block_start_ += block_.size();
      block_ = file_.substr(block_start_, 128);
      pos_ = 0;
      if (block_.empty()) {
        eof_ = true;
        return -1;
      }
    }
    return static_cast<unsigned char>(block_[pos_]);
  }

  bool AtEnd() { return Peek() < 0 || Peek() == 0x1a; }

  std::string ReadLine() {
    std::string line;
    for (;;) {
      int c = Peek();
      if (c < 0) return line;
      if (c == '\n') {
        ++pos_;
        return line;
      }
      if (c == '\r') {
        ++pos_;
        if (Peek() == '\n') {
          ++pos_;
          return line;
        }
        continue;
      }
      if (c == 0x1a) {
        if (pos_ == 0) return line;
        ++pos_;
        for (;;) {
          int d = Peek();
          if (d < 0 || d == 0x1a) return line;
          ++pos_;
          if (d == '\n') return line;
        }
      }
      line += static_cast<char>(c);
      ++pos_;
    }
  }

  std::string_view file_;
  std::string_view block_;
  std::size_t block_start_ = 0;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

TEST_F(SpoolReaderTest, MatchesThePlainModelOnRandomFiles) {
  std::mt19937 random(20240611);
  static const char kBytes[] = {'\r', '\n', '\x1a', '\0', 'a', 'b', 'c'};
  // Specials are frequent near block edges, where the rules are subtle, and
  // some files reach past this reader's 1 MiB reads. Every third file has
  // no 0x1A, so that long runs of CR, LF and text meet the fast copying.
  auto make_file = [&](int round) {
    std::size_t size =
        round % 50 == 0 ? 1024 * 1024 - 300 + random() % 600 : random() % 700;
    int special_percent = static_cast<int>(random() % 60);
    std::size_t kinds = round % 3 == 1 ? 2 : sizeof(kBytes);
    std::string file(size, 'x');
    for (std::size_t i = 0; i < size; ++i) {
      std::size_t in_block = i % 128;
      bool near_edge = in_block <= 1 || in_block >= 126;
      int percent = near_edge ? 60 : special_percent;
      if (static_cast<int>(random() % 100) < percent) {
        file[i] = kBytes[random() % kinds];
      } else {
        file[i] = static_cast<char>('d' + random() % 20);
      }
    }
    return file;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string file = make_file(round);
    std::string expected = ModelReader(file).Content();
    std::string got = ContentOf(file);
    if (got != expected) {
      ADD_FAILURE() << "round " << round << "\nfile:     " << Visible(file)
                    << "\nexpected: " << Visible(expected)
                    << "\ngot:      " << Visible(got);
      break;
    }
  }
}

TEST_F(SpoolReaderTest, OpenFailuresReturnTheirCodeAndLeaveTheReaderClosed) {
  dir_.WriteFile("present.txt", "x");
  std::filesystem::create_directory(dir_.path() + "folder.txt");
  // The longest name the system takes, and one byte more. Linux takes far
  // more than Windows, but no more than 255 bytes a part, so the longest
  // name there runs through folders.
  std::size_t room = platform::kLongestSpoolPath - dir_.path().size();
  std::string longest;
  while (room - longest.size() > 255) {
    longest += std::string(200, 'f') + "/";
    std::filesystem::create_directory(dir_.path() + longest);
  }
  longest += std::string(room - longest.size(), 'n');
  dir_.WriteFile(longest, "x");
  dir_.WriteFile(longest + "m", "x");  // where the system allows it
  const struct {
    std::string name;
    std::uint32_t code;
  } cases[] = {
      {"present.txt", 0},
      {"missing.txt", 2},
      {"no-folder/missing.txt", 3},
      {"folder.txt", 5},
      {longest, 0},
      {longest + "m", 206},
      {std::string("nul\0.txt", 8), 123},
  };
  for (const auto& c : cases) {
    SpoolReader reader;
    EXPECT_EQ(reader.Open(dir_.path() + c.name).code(), c.code) << c.name;
    // An open reader closes without a failure; one that stayed closed says
    // it is not open.
    EXPECT_EQ(reader.Close().code(), c.code == 0 ? 0u : 103u) << c.name;
  }
}

TEST_F(SpoolReaderTest, AReaderThatIsNotOpenFailsEveryCallWith103) {
  dir_.WriteFile("a.txt", "x\x1ay\nrest\n");
  // Never opened, after a failed open, after Close and after the file was
  // handed over for its delete.
  enum class How { kNeverOpened, kOpenFailed, kClosed, kHandedOver };
  for (How how :
       {How::kNeverOpened, How::kOpenFailed, How::kClosed, How::kHandedOver}) {
    const int at = static_cast<int>(how);
    SpoolReader reader;
    if (how == How::kOpenFailed) {
      ASSERT_EQ(reader.Open(dir_.path() + "missing.txt").code(), 2u);
    }
    if (how == How::kClosed || how == How::kHandedOver) {
      ASSERT_TRUE(reader.Open(dir_.path() + "a.txt").ok());
      // The file's bytes after the first piece are read already; once the
      // reader is closed they are given no more.
      Result<std::string_view> piece = reader.ReadContentPiece();
      ASSERT_TRUE(piece.ok());
      ASSERT_EQ(piece.value(), "x");
    }
    if (how == How::kClosed) {
      ASSERT_TRUE(reader.Close().ok());
    }
    if (how == How::kHandedOver) {
      ASSERT_TRUE(reader.KeepForDelete().ok());
    }
    EXPECT_EQ(reader.ReadContentPiece().error().code(), 103u) << at;
    std::size_t size = 0;
    EXPECT_EQ(reader.MeasureContentPiece(size).error().code(), 103u) << at;
    std::string content = "before";
    EXPECT_EQ(reader.ReadContent(content).code(), 103u) << at;
    EXPECT_EQ(content, "") << at;
    EXPECT_EQ(reader.Rewind().code(), 103u) << at;
    EXPECT_EQ(reader.KeepForDelete().error().code(), 103u) << at;
    EXPECT_EQ(reader.Close().code(), 103u) << at;
  }
}

TEST_F(SpoolReaderTest, OpenAgainStartsOverAndRewindReadsTheTextAgain) {
  dir_.WriteFile("a.txt", "one\r\ntwo");
  dir_.WriteFile("b.txt", "bee\n");
  SpoolReader reader;
  ASSERT_TRUE(reader.Open(dir_.path() + "a.txt").ok());
  Result<std::string_view> first = reader.ReadContentPiece();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), "one\ntwo");
  // A second Open closes the first file and reads the new one from its
  // start, with the new one's snapshot.
  ASSERT_TRUE(reader.Open(dir_.path() + "b.txt").ok());
  EXPECT_EQ(reader.Snapshot().size, 4u);
  std::string content;
  ASSERT_TRUE(reader.ReadContent(content).ok());
  EXPECT_EQ(content, "bee\n");
  // The rest of the text after its end is empty, and a rewind gives all of
  // it again.
  ASSERT_TRUE(reader.ReadContent(content).ok());
  EXPECT_EQ(content, "");
  ASSERT_TRUE(reader.Rewind().ok());
  ASSERT_TRUE(reader.ReadContent(content).ok());
  EXPECT_EQ(content, "bee\n");
  // A failed open forgets the file before it.
  EXPECT_EQ(reader.Open(dir_.path() + "missing.txt").code(), 2u);
  EXPECT_EQ(reader.Snapshot(), platform::FileSnapshot());
}

TEST(InOutErrorMessageTest, MessagesByCode) {
  static const struct {
    std::uint32_t code;
    const char* message;
  } cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {32, "I/O error 32"},
      {103, "I/O error 103"},
      {206, "I/O error 206"},
      {1117, "I/O error 1117"},
      {0x80070005u, "I/O error -2147024891"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InOutErrorMessage(c.code), c.message) << c.code;
  }
}

}  // namespace
}  // namespace morvane
