// The spool file reader. The text it yields is defined over 128-byte blocks
// read one at a time; this reader takes the file in large reads and scans
// with memchr instead, and keeps the block meaning by the file offset of
// each byte (a block begins where the offset is a multiple of 128). The
// rules are applied in one place, the piece reader; the whole text is its
// pieces joined.
#include "upload/spool_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/spool_files.h"
#include "platform/system_error.h"
#include "upload/line_ends.h"

namespace morvane {
namespace {

// Reads of 1 MiB keep the system calls (and, for a streamed file, the sends)
// few against the copying, in a buffer that still fits the caches; a small
// file gets a buffer just larger than itself.
constexpr std::size_t kReadSize = 1024 * 1024;
constexpr std::size_t kSmallestRead = 4 * 1024;
constexpr std::uint64_t kBlockSize = 128;

constexpr char kLf = '\n';
constexpr char kSub = '\x1a';

// What reading or closing a reader that is not open gives.
constexpr ErrorCode kFileNotOpen{103};

// Where the next occurrence of one byte value lies in the buffer, kept so
// that each byte of a buffer is searched for each value at most once.
struct NextHit {
  bool known = false;
  std::size_t at = 0;
};

}  // namespace

// The rules seen as a stream: every CR goes (before an LF it belongs to the
// line end, anywhere else it is dropped), LF passes, and only a 0x1A, the
// end of the file or a line left open there need a decision. So a line is
// never held whole, and the pieces are the reader's own buffer with its CRs
// squeezed out in place.
struct SpoolReader::State {
  bool open = false;
  platform::File file;
  platform::FileSnapshot opened;

  std::unique_ptr<char[]> buffer;
  std::uint32_t buffer_size = 0;
  std::uint64_t buffer_offset = 0;  // file offset of buffer[0]
  std::size_t pos = 0;
  std::size_t len = 0;
  bool at_eof = false;
  NextHit next_lf, next_sub;

  // Where the pieces stand in the text.
  bool line_open = false;  // a line's bytes were given, its LF not yet
  bool skipping = false;   // after a consumed 0x1A, up to the next LF
  bool text_done = false;
  bool text_is_bytes = true;

  void ResetBuffer() {
    buffer_offset = 0;
    pos = len = 0;
    at_eof = false;
    next_lf = next_sub = NextHit();
    line_open = skipping = text_done = false;
    text_is_bytes = true;
  }

  void SizeBufferFor(std::uint64_t file_size);
  Result<bool> Fill();
  std::size_t Next(NextHit& hit, char value);
  bool AtBlockStart() const { return (buffer_offset + pos) % kBlockSize == 0; }

  // ReadContentPiece, or MeasureContentPiece with `text_size`.
  Result<std::string_view> NextPiece(std::size_t* text_size);
  std::string_view PieceFromBuffer(std::size_t* text_size);
  std::string_view EndOfFile(std::size_t* text_size);
  void SkipRestOfLine();
  std::string_view EndOfTextByte(std::size_t* text_size);
  std::string_view Span(std::size_t* text_size);
};

namespace {

// The text of every piece but a span of the buffer is one LF.
std::string_view LfPiece(std::size_t* text_size) {
  static constexpr char kLfText[] = "\n";
  if (text_size != nullptr) *text_size = 1;
  return {kLfText, 1};
}

}  // namespace

void SpoolReader::State::SizeBufferFor(std::uint64_t file_size) {
  // One byte more than the file, so that a small file takes one read, which
  // comes back short and so tells its end.
  const std::size_t wanted =
      file_size >= kReadSize
          ? kReadSize
          : std::max(static_cast<std::size_t>(file_size) + 1, kSmallestRead);
  if (buffer_size < wanted) {
    buffer.reset(new char[wanted]);  // no need to clear what reads fill
    buffer_size = static_cast<std::uint32_t>(wanted);
  }
}

// Makes the next byte available: true with it in the buffer, false at the
// end of the file for good. A failed read returns its code and consumes
// nothing, so the next call reads there again.
Result<bool> SpoolReader::State::Fill() {
  if (!open) return kFileNotOpen;
  if (pos < len) return true;
  if (at_eof) return false;
  buffer_offset += len;
  pos = len = 0;
  next_lf = next_sub = NextHit();
  Result<std::uint32_t> read = file.Read(buffer.get(), buffer_size);
  // A broken pipe is how some file systems say the end.
  if (read.error().code() == platform::kErrorBrokenPipe) {
    at_eof = true;
    return false;
  }
  if (!read.ok()) return read.error();
  const std::uint32_t got = read.value();
  if (got == 0) {
    at_eof = true;
    return false;
  }
  len = got;
  // A short read that reaches the size the file had at the open is its
  // end: asking again would only hear so, one system call later.
  if (got < buffer_size && buffer_offset + got >= opened.size) at_eof = true;
  return true;
}

std::size_t SpoolReader::State::Next(NextHit& hit, char value) {
  if (!hit.known || hit.at < pos) {
    const void* found = std::memchr(buffer.get() + pos, value, len - pos);
    hit.at = found != nullptr
                 ? static_cast<std::size_t>(static_cast<const char*>(found) -
                                            buffer.get())
                 : len;
    hit.known = true;
  }
  return hit.at;
}

Result<std::string_view> SpoolReader::State::NextPiece(std::size_t* text_size) {
  while (!text_done) {
    Result<bool> more = Fill();
    if (!more.ok()) return more.error();
    const std::string_view piece =
        more.value() ? PieceFromBuffer(text_size) : EndOfFile(text_size);
    if (!piece.empty()) return piece;
  }
  return std::string_view();
}

// The next piece from the bytes in the buffer; empty when they gave no text
// (they were skipped, all CRs, or the text ended).
std::string_view SpoolReader::State::PieceFromBuffer(std::size_t* text_size) {
  if (skipping) {
    SkipRestOfLine();
    return {};
  }
  if (buffer[pos] == kSub) return EndOfTextByte(text_size);
  return Span(text_size);
}

std::string_view SpoolReader::State::EndOfFile(std::size_t* text_size) {
  text_done = true;
  if (!line_open) return {};
  // A line open at the end of the file gets its LF.
  line_open = false;
  text_is_bytes = false;
  return LfPiece(text_size);
}

// After a consumed 0x1A: everything up to and including the next LF goes;
// a further 0x1A stays unread, so the data end there.
void SpoolReader::State::SkipRestOfLine() {
  const std::size_t stop = std::min(Next(next_lf, kLf), Next(next_sub, kSub));
  pos = stop;
  if (stop == len) return;
  if (buffer[stop] == kSub) {
    text_done = true;
    return;
  }
  ++pos;
  skipping = false;
}

// A 0x1A as the next byte.
std::string_view SpoolReader::State::EndOfTextByte(std::size_t* text_size) {
  text_is_bytes = false;
  // At the start of a line a 0x1A is the end of the data.
  if (!line_open) {
    text_done = true;
    return {};
  }
  // Inside a line it ends the line's text; it stays unread where a block
  // begins, else it goes with the rest of its line.
  line_open = false;
  if (AtBlockStart()) {
    text_done = true;
  } else {
    ++pos;
    skipping = true;
  }
  return LfPiece(text_size);
}

// The bytes up to the next 0x1A in the buffer, less their CRs: up to a
// 0x1A the rules reduce to LF passing and every CR going.
std::string_view SpoolReader::State::Span(std::size_t* text_size) {
  const std::size_t span_end = Next(next_sub, kSub);
  char* span = buffer.get() + pos;
  // A span that doesn't end in LF leaves its line open, also when it ends
  // in a CR whose LF begins the next read.
  line_open = buffer[span_end - 1] != kLf;
  const std::size_t taken = span_end - pos;
  pos = span_end;
  if (text_size != nullptr) {
    // Only measured: where every CR is part of a CR LF, the bytes stand
    // for the text as they are, and the CRs need not be squeezed out.
    const std::size_t crs =
        CountCarriageReturnsBeforeLineFeeds(span, span + taken);
    if (crs != kNotAllBeforeLineFeeds) {
      if (crs != 0) text_is_bytes = false;
      *text_size = taken - crs;
      return {span, taken};
    }
  }
  const std::size_t kept = DropCarriageReturns(span, span + taken);
  if (kept != taken) text_is_bytes = false;
  if (text_size != nullptr) *text_size = kept;
  return {span, kept};
}

SpoolReader::SpoolReader() : state_(std::make_unique<State>()) {}

SpoolReader::~SpoolReader() = default;

ErrorCode SpoolReader::Open(const std::string& full_name) {
  State& s = *state_;
  // Whatever a close of the file read before says, its reading is over.
  static_cast<void>(Close());
  s.opened = platform::FileSnapshot();
  s.ResetBuffer();
  if (full_name.size() > platform::kLongestSpoolPath) {
    return ErrorCode(platform::kErrorFilenameTooLong);
  }
  // No operating system can open a name cut short at a NUL byte as meant.
  if (full_name.find('\0') != std::string::npos) {
    return ErrorCode(platform::kErrorInvalidName);
  }
  // The snapshot comes from the open's own check of the file, taken before
  // any byte is read: a byte appended after it may or may not be in the
  // text, so it must count as a change.
  Result<platform::File> opened =
      platform::OpenSpoolFile(full_name, &s.opened);
  if (!opened.ok()) return opened.error();
  s.file = std::move(opened).value();
  s.open = true;
  s.SizeBufferFor(s.opened.size);
  return kOk;
}

const platform::FileSnapshot& SpoolReader::Snapshot() const {
  return state_->opened;
}

ErrorCode SpoolReader::ReadContent(std::string& content) {
  content.clear();
  // The text is never longer than the file plus the LF of an unended last
  // line, so one allocation holds it and the peak memory is the text itself.
  // A file that grew since the open only costs a reallocation.
  const std::uint64_t size = state_->opened.size;
  if (state_->open && size < content.max_size() - 1) {
    content.reserve(static_cast<std::size_t>(size) + 1);
    platform::PrepareSpoolText(content.data(), content.capacity());
  }
  for (;;) {
    Result<std::string_view> piece = state_->NextPiece(/*text_size=*/nullptr);
    if (!piece.ok()) {
      content.clear();
      return piece.error();
    }
    if (piece.value().empty()) return kOk;
    content.append(piece.value());
  }
}

Result<std::string_view> SpoolReader::ReadContentPiece() {
  return state_->NextPiece(/*text_size=*/nullptr);
}

Result<std::string_view> SpoolReader::MeasureContentPiece(
    std::size_t& text_size) {
  return state_->NextPiece(&text_size);
}

bool SpoolReader::ContentIsFileBytes() const { return state_->text_is_bytes; }

ErrorCode SpoolReader::Rewind() {
  State& s = *state_;
  if (!s.open) return kFileNotOpen;
  s.ResetBuffer();
  return s.file.Rewind();
}

const platform::File& SpoolReader::file() const { return state_->file; }

ErrorCode SpoolReader::Close() {
  State& s = *state_;
  if (!s.open) return kFileNotOpen;
  s.open = false;
  return s.file.Close();
}

Result<platform::File> SpoolReader::KeepForDelete() {
  State& s = *state_;
  if (!platform::kSpoolFileStaysOpenUntilDeleted || !s.open) {
    const ErrorCode closed = Close();
    if (!closed.ok()) return closed;
    return platform::File();
  }
  s.open = false;
  return std::move(s.file);
}

std::string InOutErrorMessage(std::uint32_t code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      // Shown as the run time shows it: a signed 32-bit number.
      return "I/O error " + std::to_string(static_cast<std::int32_t>(code));
  }
}

}  // namespace morvane
