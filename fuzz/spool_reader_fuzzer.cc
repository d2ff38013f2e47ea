// The spool reader against the reading rules written out plainly, a byte at
// a time: the whole text and the text in pieces (a streamed post's two
// passes) must both give the plain reading's text, with the file read in the
// reader's own large reads and with reads cut short to a few bytes each (as
// a pipe-like or network file system may deliver them). The first input
// byte sets the short read size, the rest is the file.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "upload/spool_reader.h"

namespace {

std::size_t read_limit = 0;  // 0: reads as asked
std::size_t short_reads = 0;

}  // namespace

// The linker sends the reader's read() calls here (-Wl,--wrap=read).
extern "C" ssize_t __real_read(int fd, void* buffer, std::size_t count);
extern "C" ssize_t __wrap_read(int fd, void* buffer, std::size_t count) {
  if (read_limit != 0 && count > read_limit) {
    count = read_limit;
    ++short_reads;
  }
  return __real_read(fd, buffer, count);
}

namespace {

// The rules: blocks of 128 bytes; LF, CR LF, the end of the data end a line;
// a lone CR is dropped; 0x1A ends the data where it begins a block, and
// elsewhere ends its line's text and is consumed with the rest of that
// physical line (up to a further 0x1A, which stays unread).
class PlainReader {
 public:
  explicit PlainReader(std::string_view file) : file_(file) {}

  std::string Content() {
    std::string content;
    while (!AtEnd()) content += ReadLine() + '\n';
    return content;
  }

 private:
  static constexpr int kEnd = -1;

  int Peek() const {
    return next_ < file_.size() ? static_cast<unsigned char>(file_[next_])
                                : kEnd;
  }
  bool AtEnd() const { return Peek() == kEnd || Peek() == 0x1a; }

  std::string ReadLine() {
    std::string line;
    for (;;) {
      int c = Peek();
      if (c == kEnd) return line;
      if (c == '\n') {
        ++next_;
        return line;
      }
      if (c == '\r') {
        ++next_;
        if (Peek() == '\n') {
          ++next_;
          return line;
        }
        continue;
      }
      if (c == 0x1a) {
        if (next_ % 128 == 0) return line;
        ++next_;
        for (int d = Peek(); d != kEnd && d != 0x1a; d = Peek()) {
          ++next_;
          if (d == '\n') break;
        }
        return line;
      }
      line.push_back(static_cast<char>(c));
      ++next_;
    }
  }

  std::string_view file_;
  std::size_t next_ = 0;
};

void Expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "spool reader: %s\n", what);
  std::abort();
}

const std::string& SpoolFileName() {
  static const std::string name = [] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                     ? "/dev/shm"
                                     : std::filesystem::temp_directory_path();
    std::string folder = (base / "morvane-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    return folder + "/spool.txt";
  }();
  return name;
}

enum class Way { kWhole, kInPieces };

std::string InPieces(morvane::SpoolReader& reader) {
  std::string content;
  for (;;) {
    morvane::Result<std::string_view> piece = reader.ReadContentPiece();
    Expect(piece.ok(), "in pieces, a read failed");
    if (piece.value().empty()) return content;
    content += piece.value();
  }
}

std::string Read(Way way) {
  morvane::SpoolReader reader;
  Expect(reader.Open(SpoolFileName()).ok(), "the open failed");
  std::string content;
  switch (way) {
    case Way::kWhole:
      Expect(reader.ReadContent(content).ok(), "a read failed");
      break;
    case Way::kInPieces: {
      // The measuring pass of a large file's post, then the text itself.
      std::string seen;
      std::size_t measured = 0;
      std::size_t size = 0;
      for (;;) {
        morvane::Result<std::string_view> piece =
            reader.MeasureContentPiece(size);
        Expect(piece.ok(), "measuring, a read failed");
        if (piece.value().empty()) break;
        seen += piece.value();
        measured += size;
      }
      Expect(reader.Rewind().ok(), "the rewind failed");
      content = InPieces(reader);
      Expect(measured == content.size(), "in pieces, the measured length");
      // The measured pieces may keep the CR of a CR LF, and only that one.
      std::string unseen;
      for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] != '\r' || i + 1 == seen.size() || seen[i + 1] != '\n') {
          unseen.push_back(seen[i]);
        }
      }
      Expect(unseen == content, "in pieces, the measured pieces differ");
      break;
    }
  }
  Expect(reader.Close().ok(), "the close failed");
  return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  const std::string expected = PlainReader(file).Content();

  std::filesystem::remove(SpoolFileName());
  {
    std::ofstream out(SpoolFileName(), std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    Expect(static_cast<bool>(out.flush()), "the file could not be written");
  }

  read_limit = 0;
  Expect(Read(Way::kWhole) == expected, "content loop, large reads");
  Expect(Read(Way::kInPieces) == expected, "in pieces, large reads");
  read_limit = 1 + data[0] % 160;
  short_reads = 0;
  Expect(Read(Way::kWhole) == expected, "content loop, short reads");
  Expect(Read(Way::kInPieces) == expected, "in pieces, short reads");
  read_limit = 0;
  // A file longer than any limit meets short reads, unless the reader no
  // longer reads through read() and this harness tests less than it claims.
  Expect(file.size() <= 160 || short_reads != 0, "no short read happened");
  return 0;
}
