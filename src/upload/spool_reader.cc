// The spool file reader. The text it yields is defined over 128-byte blocks
// read one at a time; this reader takes the file in large reads and scans
// with memchr instead, and keeps the block meaning by the file offset of
// each byte (a block begins where the offset is a multiple of 128).
#include "upload/spool_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/spool_files.h"
#include "platform/system_error.h"

namespace morvane {
namespace {

// Reads of 1 MiB keep the system calls (and, for a streamed file, the sends)
// few against the copying, in a buffer that still fits the caches; a small
// file gets a buffer just larger than itself.
constexpr std::size_t kReadSize = 1024 * 1024;
constexpr std::size_t kSmallestRead = 4 * 1024;
constexpr std::uint64_t kBlockSize = 128;

constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr char kSub = '\x1a';

constexpr std::int32_t kFileNotOpen = 103;

// Where the next occurrence of one byte value lies in the buffer, kept so
// that each byte of a buffer is searched for each value at most once.
struct NextHit {
  bool known = false;
  std::size_t at = 0;
};

// The number of CRs in [begin, end) when each is followed by an LF inside
// it, else kNotAllBeforeLineFeeds. Sixteen bytes are looked at a time where
// the processor has SSE2 (every x86-64 does).
constexpr std::size_t kNotAllBeforeLineFeeds = static_cast<std::size_t>(-1);

std::size_t CountCarriageReturnsBeforeLineFeeds(const char* begin,
                                                const char* end) {
  const char* first = static_cast<const char*>(
      std::memchr(begin, kCr, static_cast<std::size_t>(end - begin)));
  if (first == nullptr) return 0;
  std::size_t count = 0;
  const char* at = first;
#ifdef __SSE2__
  const __m128i crs = _mm_set1_epi8(kCr);
  const __m128i lfs = _mm_set1_epi8(kLf);
  const __m128i ones = _mm_set1_epi8(1);
  // Two running sums of the CRs found, one per half of the blocks.
  __m128i sums = _mm_setzero_si128();
  // Each block's follower is read too, so 17 bytes must be there.
  while (end - at > 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const __m128i is_cr = _mm_cmpeq_epi8(block, crs);
    const __m128i lf_after = _mm_cmpeq_epi8(next, lfs);
    if (_mm_movemask_epi8(_mm_andnot_si128(lf_after, is_cr)) != 0) {
      return kNotAllBeforeLineFeeds;
    }
    sums = _mm_add_epi64(
        sums, _mm_sad_epu8(_mm_and_si128(is_cr, ones), _mm_setzero_si128()));
    at += 16;
  }
  count = static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
          static_cast<std::size_t>(
              _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
  for (; at < end; ++at) {
    if (*at != kCr) continue;
    if (at + 1 == end || at[1] != kLf) return kNotAllBeforeLineFeeds;
    ++count;
  }
  return count;
}

// Removes every CR from [begin, end) in place and returns the length left.
// Text with CR LF line ends has a CR every few dozen bytes, too often for a
// memchr and a memcpy per line, so eight bytes are taken at a time and a
// single CR among them is squeezed out without a branch.
std::size_t DropCarriageReturns(char* begin, char* end) {
  char* out = static_cast<char*>(
      std::memchr(begin, kCr, static_cast<std::size_t>(end - begin)));
  if (out == nullptr) return static_cast<std::size_t>(end - begin);
  const char* in = out + 1;
  // `out` trails `in` by at least one byte, so every byte is read before
  // its place is written, and an eight-byte store ends inside read bytes.
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
    constexpr std::uint64_t kCrs =
        0x0101010101010101u * static_cast<unsigned char>(kCr);
    while (end - in >= 8) {
#ifdef __SSE2__
      // Most blocks of sixteen hold no CR and move down whole. Loaded before
      // the store, which ends below `in` + 16, so nothing unread is hit.
      if (end - in >= 16) {
        const __m128i block =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(kCr))) == 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
          out += 16;
          in += 16;
          continue;
        }
      }
#endif
      std::uint64_t word;
      std::memcpy(&word, in, 8);
      std::uint64_t x = word ^ kCrs;
      // 0x80 in exactly the bytes that held a CR.
      std::uint64_t crs = ~(((x & kLow7) + kLow7) | x | kLow7);
      if ((crs & (crs - 1)) != 0) {  // two or more CRs: byte by byte
        for (int i = 0; i < 8; ++i) {
          *out = in[i];
          out += in[i] != kCr;
        }
        in += 8;
        continue;
      }
      // The bytes below the CR stay, those above move down one place; with
      // no CR, `below` covers the whole word.
      std::uint64_t below = (crs >> 7) - 1;
      std::uint64_t squeezed = (word & below) | ((word >> 8) & ~below);
      std::memcpy(out, &squeezed, 8);
      out += 8 - (crs != 0);
      in += 8;
    }
  }
  for (; in < end; ++in) {
    char c = *in;
    *out = c;
    out += c != kCr;
  }
  return static_cast<std::size_t>(out - begin);
}

}  // namespace

struct SpoolReader::State {
  std::string name;
  bool open = false;
  platform::File file;
  platform::FileSnapshot opened;
  std::int32_t result = 0;

  std::unique_ptr<char[]> buffer;
  std::uint32_t buffer_size = 0;
  std::uint64_t buffer_offset = 0;  // file offset of buffer[0]
  std::size_t pos = 0;
  std::size_t len = 0;
  bool at_eof = false;
  NextHit next_lf, next_cr, next_sub;

  // Where ReadContentPiece stands in the text.
  bool line_open = false;  // a line's bytes were taken, its LF not yet given
  bool skipping = false;   // after a consumed 0x1A, up to the next LF
  bool text_done = false;
  bool text_is_bytes = true;

  void Store(std::uint32_t code) { result = static_cast<std::int32_t>(code); }

  // ReadContentPiece, or MeasureContentPiece with `text_size`.
  std::string_view NextPiece(std::size_t* text_size);

  void ResetBuffer() {
    buffer_offset = 0;
    pos = len = 0;
    at_eof = false;
    next_lf = next_cr = next_sub = NextHit();
    line_open = skipping = text_done = false;
    text_is_bytes = true;
  }

  // Makes the next byte available. False at the end of the data: the end of
  // the file for good, or a failed read, after which the next call reads
  // again (the failure stays pending, so the file counts as unreadable).
  bool Fill() {
    if (pos < len) return true;
    // Reading a reader that is not open fails like closing one.
    if (!open) {
      result = kFileNotOpen;
      return false;
    }
    if (at_eof) return false;
    buffer_offset += len;
    pos = len = 0;
    next_lf = next_cr = next_sub = NextHit();
    Result<std::uint32_t> read = file.Read(buffer.get(), buffer_size);
    if (read.error().code() == platform::kErrorBrokenPipe) {
      at_eof = true;
      return false;
    }
    if (!read.ok()) {
      Store(read.error().code());
      return false;
    }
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

  std::size_t Next(NextHit& hit, char value) {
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

  bool AtBlockStart() const { return (buffer_offset + pos) % kBlockSize == 0; }

  bool AtEnd() { return !Fill() || buffer[pos] == kSub; }

  // After a consumed 0x1A: everything up to and including the next LF goes;
  // a further 0x1A stays unread, so the data end there.
  void SkipRestOfLine() {
    while (Fill()) {
      std::size_t stop = std::min(Next(next_lf, kLf), Next(next_sub, kSub));
      pos = stop;
      if (stop == len) continue;
      if (buffer[stop] == kLf) ++pos;
      return;
    }
  }

  // Appends the rest of the current line's text to `out` and moves past its
  // line end.
  void ReadLineInto(std::string& out) {
    while (Fill()) {
      std::size_t stop = std::min(
          {Next(next_lf, kLf), Next(next_cr, kCr), Next(next_sub, kSub)});
      out.append(buffer.get() + pos, stop - pos);
      pos = stop;
      if (stop == len) continue;
      char c = buffer[pos];
      if (c == kLf) {
        ++pos;
        return;
      }
      if (c == kCr) {
        ++pos;
        // Decided on the file's real next byte, even across a block edge.
        if (Fill() && buffer[pos] == kLf) {
          ++pos;
          return;
        }
        continue;  // a lone CR is dropped and the line goes on
      }
      // A 0x1A that begins a block stays unread: the data end after this
      // line. Anywhere else it is consumed with the rest of its line.
      if (AtBlockStart()) return;
      ++pos;
      SkipRestOfLine();
      return;
    }
  }
};

SpoolReader::SpoolReader() : state_(std::make_unique<State>()) {}

SpoolReader::~SpoolReader() = default;

void SpoolReader::Assign(const std::string& full_name) {
  static_cast<void>(state_->file.Close());
  state_->open = false;
  state_->name = full_name;
}

void SpoolReader::Open() {
  State& s = *state_;
  if (s.open) Close();
  if (s.name.size() > platform::kLongestSpoolPath) {
    s.Store(platform::kErrorFilenameTooLong);
    return;
  }
  // No operating system can open a name cut short at a NUL byte as meant.
  if (s.name.find('\0') != std::string::npos) {
    s.Store(platform::kErrorInvalidName);
    return;
  }
  // The snapshot comes from the open's own check of the file, taken before
  // any byte is read: a byte appended after it may or may not be in the
  // text, so it must count as a change.
  Result<platform::File> opened = platform::OpenSpoolFile(s.name, &s.opened);
  if (!opened.ok()) {
    s.Store(opened.error().code());
    return;
  }
  s.file = std::move(opened).value();
  s.open = true;
  s.ResetBuffer();
  // One byte more than the file, so that a small file takes one read, which
  // comes back short and so tells its end.
  const std::uint64_t size = s.opened.size;
  std::size_t wanted =
      size >= kReadSize
          ? kReadSize
          : std::max(static_cast<std::size_t>(size) + 1, kSmallestRead);
  if (s.buffer_size < wanted) {
    s.buffer.reset(new char[wanted]);  // no need to clear what reads fill
    s.buffer_size = static_cast<std::uint32_t>(wanted);
  }
}

std::int32_t SpoolReader::TakeResult() {
  std::int32_t result = state_->result;
  state_->result = 0;
  return result;
}

bool SpoolReader::AtEnd() { return state_->AtEnd(); }

std::string SpoolReader::ReadLine() {
  std::string line;
  state_->ReadLineInto(line);
  return line;
}

void SpoolReader::Close() {
  State& s = *state_;
  if (!s.open) {
    s.result = kFileNotOpen;
    return;
  }
  const ErrorCode error = s.file.Close();
  s.open = false;
  if (!error.ok()) s.Store(error.code());
}

bool SpoolReader::IsOpen() const { return state_->open; }

void SpoolReader::ReadContent(std::string& content) {
  State& s = *state_;
  // The text is never longer than the file plus the LF of an unended last
  // line, so one allocation holds it and the peak memory is the text itself.
  // A file that grew since the open only costs a reallocation.
  const std::uint64_t size = s.opened.size;
  if (s.open && size < content.max_size() - content.size() - 1) {
    content.reserve(content.size() + static_cast<std::size_t>(size) + 1);
    platform::PrepareSpoolText(content.data() + content.size(),
                               content.capacity() - content.size());
  }
  while (!s.AtEnd()) {
    // Up to the next 0x1A in the buffer the rules reduce to this: LF ends a
    // line and every CR goes (before an LF it is part of the line end, else
    // it is dropped). So that span is taken whole, less its CRs.
    std::size_t span_end = s.Next(s.next_sub, kSub);
    char* span = s.buffer.get() + s.pos;
    // AtEnd made sure the span holds at least one byte. If its last byte is
    // no LF, a line is still open (a CR alone opens one): the general line
    // reading finishes it, across the buffer edge or at the 0x1A.
    bool line_open = s.buffer[span_end - 1] != kLf;
    content.append(span, DropCarriageReturns(span, s.buffer.get() + span_end));
    s.pos = span_end;
    if (line_open) {
      s.ReadLineInto(content);
      content.push_back(kLf);
    }
  }
}

// The rules seen as a stream: every CR goes (before an LF it belongs to the
// line end, anywhere else it is dropped), LF passes, and only a 0x1A, the
// end of the data or a line left open there need a decision. So a line is
// never held whole, and the pieces are the reader's own buffer with its CRs
// squeezed out in place.
std::string_view SpoolReader::ReadContentPiece() {
  return state_->NextPiece(/*text_size=*/nullptr);
}

std::string_view SpoolReader::MeasureContentPiece(std::size_t& text_size) {
  return state_->NextPiece(&text_size);
}

std::string_view SpoolReader::State::NextPiece(std::size_t* text_size) {
  static constexpr char kLfPiece[] = "\n";
  State& s = *this;
  // The text of every piece but a span of the buffer is one LF.
  auto lf_piece = [text_size]() -> std::string_view {
    if (text_size != nullptr) *text_size = 1;
    return {kLfPiece, 1};
  };
  while (!s.text_done) {
    if (!s.Fill()) {
      s.text_done = true;
      if (!s.line_open) break;
      // A line open at the end of the data gets its LF.
      s.line_open = false;
      s.text_is_bytes = false;
      return lf_piece();
    }
    if (s.skipping) {
      std::size_t stop =
          std::min(s.Next(s.next_lf, kLf), s.Next(s.next_sub, kSub));
      s.pos = stop;
      if (stop == s.len) continue;
      // A further 0x1A stays unread: the data end there.
      if (s.buffer[stop] == kSub) {
        s.text_done = true;
        break;
      }
      ++s.pos;
      s.skipping = false;
      continue;
    }
    if (s.buffer[s.pos] == kSub) {
      s.text_is_bytes = false;
      // At the start of a line a 0x1A is the end of the data.
      if (!s.line_open) {
        s.text_done = true;
        break;
      }
      // Inside a line it ends the line's text; it stays unread where a
      // block begins, else it goes with the rest of its line.
      s.line_open = false;
      if (s.AtBlockStart()) {
        s.text_done = true;
      } else {
        ++s.pos;
        s.skipping = true;
      }
      return lf_piece();
    }
    const std::size_t span_end = s.Next(s.next_sub, kSub);
    char* span = s.buffer.get() + s.pos;
    // A span that doesn't end in LF leaves its line open, also when it ends
    // in a CR whose LF begins the next read.
    s.line_open = s.buffer[span_end - 1] != kLf;
    const std::size_t taken = span_end - s.pos;
    if (text_size != nullptr) {
      // Only measured: where every CR is part of a CR LF, the bytes stand
      // for the text as they are, and the CRs need not be squeezed out.
      const std::size_t crs =
          CountCarriageReturnsBeforeLineFeeds(span, s.buffer.get() + span_end);
      if (crs != kNotAllBeforeLineFeeds) {
        if (crs != 0) s.text_is_bytes = false;
        s.pos = span_end;
        *text_size = taken - crs;
        return {span, taken};
      }
    }
    const std::size_t kept =
        DropCarriageReturns(span, s.buffer.get() + span_end);
    if (kept != taken) s.text_is_bytes = false;
    s.pos = span_end;
    if (text_size != nullptr) *text_size = kept;
    if (kept > 0) return {span, kept};
  }
  return {};
}

bool SpoolReader::ContentIsFileBytes() const { return state_->text_is_bytes; }

void SpoolReader::Rewind() {
  State& s = *state_;
  if (!s.open) {
    s.result = kFileNotOpen;
    return;
  }
  const ErrorCode error = s.file.Rewind();
  if (!error.ok()) s.Store(error.code());
  s.ResetBuffer();
}

const platform::File& SpoolReader::file() const { return state_->file; }

platform::File SpoolReader::KeepForDelete() {
  if (!platform::kSpoolFileStaysOpenUntilDeleted || !state_->open) {
    Close();
    return platform::File();
  }
  state_->open = false;
  return std::move(state_->file);
}

const platform::FileSnapshot& SpoolReader::Snapshot() const {
  return state_->opened;
}

std::string InOutErrorMessage(std::int32_t code) {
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
      return "I/O error " + std::to_string(code);
  }
}

}  // namespace morvane
