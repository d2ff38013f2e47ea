/*
 * Wraps a byte stream in a fixed buffer whose unread bytes lie between begin_ and end_; Fill
 * refills it only once those are used up, and ReadLine, Skip and SkipToEnd consume from it.
 * ReadAnswerHead uses ReadLine to fill an AnswerHead, and DropAnswerBody must then run on the same
 * reader so that the body's bytes are taken off the stream. The free predicates judge the finished
 * head without reading further.
 */
#include "upload/http_answer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/ascii.h"

namespace morvane {
namespace {

// A decimal number that fits 63 bits, else -1 ("no number").
std::int64_t ParseLength(const std::string& text) {
  // Eighteen decimal digits stay below 2^63, so the sum never overflows; "0042" gives 42.
  if (text.empty() || text.size() > 18) return -1;
  std::int64_t value = 0;
  for (char c : text) {
    if (!ascii::IsDigit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A hexadecimal chunk size; 0 for a text that is no such number.
std::uint64_t ParseChunkSize(const std::string& line) {
  std::string text = line.substr(0, line.find(' '));
  // Fifteen hex digits stay below 2^64. Only the text before the first blank counts, so "1a" gives
  // 26; a non-hex character gives 0, which DropChunks takes as the last chunk.
  if (text.empty() || text.size() > 15) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = ascii::HexDigitValue(c);
    if (digit < 0) return 0;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

PostResult LineTooLong() {
  return PostResult::Failed(PostFailure::kBadAnswer,
                            "Max line length exceeded.");
}

PostResult ClosedGracefully() {
  return PostResult::Failed(PostFailure::kClosed,
                            "Connection Closed Gracefully.");
}

}  // namespace

PostResult AnswerReader::Fill(bool* more) {
  *more = false;
  if (closed_) return PostResult::Ok();
  int wait_ms = timeout_ms_;
  if (deadline_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *deadline_ - std::chrono::steady_clock::now());
    const int left_ms = static_cast<int>(std::max<std::int64_t>(
        0, std::min<std::int64_t>(left.count(), 0x7FFFFFFF)));
    // The wait is the shorter of the timeout and the time left, clamped to 0..INT_MAX; with a
    // timeout of 5000 and 1200 ms left it is 1200, and a passed deadline gives 0. A negative
    // timeout leaves only the deadline.
    wait_ms = wait_ms < 0 ? left_ms : std::min(wait_ms, left_ms);
  }
  Result<platform::Received> got = stream_.Receive(buffer_, wait_ms);
  if (!got.ok()) return failed_(got.error());
  switch (got->kind) {
    case platform::Received::Kind::kData:
      begin_ = 0;
      end_ = got->size;
      received_any_ = received_any_ || got->size > 0;
      *more = true;
      return PostResult::Ok();
    case platform::Received::Kind::kClosed:
      // Once set, later calls return at the check above without receiving again, so every reader
      // sees the end repeatedly.
      closed_ = true;
      return PostResult::Ok();
    case platform::Received::Kind::kTimedOut:
      break;
  }
  // Only kTimedOut leaves the switch and reaches this line.
  return PostResult::Failed(PostFailure::kReadTimeout, "Read Timeout");
}

PostResult AnswerReader::ReadLine(std::string* line, LineEnd* end) {
  line->clear();
  for (;;) {
    // The buffer is refilled only after it has been fully consumed, so unread bytes are never
    // overwritten.
    if (begin_ == end_) {
      bool more = false;
      if (PostResult filled = Fill(&more); !filled.ok()) return filled;
      if (!more) {
        *end = line->empty() ? LineEnd::kClosed : LineEnd::kClosedInLine;
        return PostResult::Ok();
      }
    }
    const char* start = buffer_ + begin_;
    const void* lf = std::memchr(start, '\n', end_ - begin_);
    // Takes up to the LF, or everything buffered when no LF has come yet; the line then grows
    // across refills.
    std::size_t take =
        lf ? static_cast<const char*>(lf) - start : end_ - begin_;
    line->append(start, take);
    begin_ += take;
    if (lf) {
      ++begin_;
      // A CR is removed only when it directly precedes the LF; a lone CR inside the line stays.
      if (!line->empty() && line->back() == '\r') line->pop_back();
      if (line->size() > kMaxLineLength) return LineTooLong();
      *end = LineEnd::kLine;
      return PostResult::Ok();
    }
    // One byte more is allowed while it may be the CR of the line end.
    if (line->size() > kMaxLineLength + 1 ||
        (line->size() == kMaxLineLength + 1 && line->back() != '\r')) {
      return LineTooLong();
    }
  }
}

PostResult AnswerReader::Skip(std::uint64_t count) {
  while (count > 0) {
    if (begin_ == end_) {
      bool more = false;
      // An ended stream returns Ok with count still above zero, so a short body is not a failure.
      if (PostResult filled = Fill(&more); !filled.ok() || !more) {
        return filled;
      }
    }
    std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - begin_));
    begin_ += take;
    count -= take;
  }
  return PostResult::Ok();
}

PostResult AnswerReader::SkipToEnd() {
  for (;;) {
    // Drops whatever is buffered, then refills and drops until the stream ends or a receive fails.
    begin_ = end_;
    bool more = false;
    if (PostResult filled = Fill(&more); !filled.ok() || !more) return filled;
  }
}

const std::string* AnswerHead::Find(const std::string& name) const {
  for (const auto& header : headers) {
    if (ascii::EqualsIgnoreCase(header.first, name)) return &header.second;
  }
  return nullptr;
}

std::vector<std::string> AnswerHead::FindAll(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& header : headers) {
    if (ascii::EqualsIgnoreCase(header.first, name))
      values.push_back(header.second);
  }
  return values;
}

namespace {

// A header line, or a continuation of the last header when it starts with
// a blank.
void AddHeaderLine(const std::string& line, AnswerHead& head) {
  // Indexing line[0] is valid because ReadAnswerHead only passes non-empty lines. A continuation
  // that arrives before any header is dropped.
  if (line[0] == ' ' || line[0] == '\t') {
    if (!head.headers.empty()) {
      std::string& value = head.headers.back().second;
      value += ' ';
      value += ascii::Trim(line);
    }
    return;
  }
  std::size_t colon = line.find(':');
  std::string_view text = line;
  // A line without a colon becomes a header whose name is the whole trimmed line and whose value
  // is empty.
  head.headers.emplace_back(ascii::Trim(text.substr(0, colon)),
                            colon == std::string::npos
                                ? std::string_view()
                                : ascii::Trim(text.substr(colon + 1)));
}

// A chunked body: each chunk's size line, its bytes and their line end, up
// to the last chunk and the line after it. An end of the stream anywhere
// ends the body.
PostResult DropChunks(AnswerReader& reader) {
  std::string line;
  AnswerReader::LineEnd end;
  for (;;) {
    if (PostResult read = reader.ReadLine(&line, &end);
        !read.ok() || end != AnswerReader::LineEnd::kLine) {
      return read;
    }
    std::uint64_t size = ParseChunkSize(line);
    // After the zero-size chunk, a single further line is read, the empty one that ends the body.
    if (size == 0) break;
    // Skip takes the chunk's bytes; the next ReadLine takes the line end that follows them.
    if (PostResult skipped = reader.Skip(size); !skipped.ok()) return skipped;
    if (PostResult read = reader.ReadLine(&line, &end);
        !read.ok() || end != AnswerReader::LineEnd::kLine) {
      return read;
    }
  }
  return reader.ReadLine(&line, &end);
}

}  // namespace

int StatusCode(const std::string& status_line) {
  std::size_t first = status_line.find(' ');
  if (first == std::string::npos) return -1;
  std::size_t second = status_line.find(' ', first + 1);
  // "HTTP/1.1 404 Not Found" gives "404"; without a second blank the rest of the line is taken, so
  // "HTTP/1.1 200" gives "200".
  std::string number = status_line.substr(first + 1, second == std::string::npos
                                                         ? std::string::npos
                                                         : second - first - 1);
  // Nine digits keep the int from overflowing.
  if (number.empty() || number.size() > 9) return -1;
  int code = 0;
  for (char c : number) {
    if (!ascii::IsDigit(c)) return -1;
    code = code * 10 + (c - '0');
  }
  return code;
}

PostResult ReadAnswerHead(AnswerReader& reader, AnswerHead* head) {
  *head = AnswerHead();
  AnswerReader::LineEnd end;
  if (PostResult read = reader.ReadLine(&head->status_line, &end); !read.ok()) {
    return read;
  }
  if (end != AnswerReader::LineEnd::kLine) return ClosedGracefully();
  head->code = StatusCode(head->status_line);
  // Counts characters without line ends; the blank line that ends the block adds 0 and is not
  // counted as a header line.
  std::size_t head_bytes = head->status_line.size();
  std::size_t header_lines = 0;
  std::string line;
  for (;;) {
    if (PostResult read = reader.ReadLine(&line, &end); !read.ok()) return read;
    head_bytes += line.size();
    if (!line.empty()) ++header_lines;
    if (head_bytes > kMaxAnswerHeadBytes ||
        header_lines > kMaxAnswerHeaderLines) {
      return PostResult::Failed(PostFailure::kBadAnswer,
                                "Answer header too large");
    }
    if (end != AnswerReader::LineEnd::kLine) {
      // An end of stream at a line start with no headers yet counts as a graceful close; once
      // headers have arrived, the status decides.
      if (end == AnswerReader::LineEnd::kClosed && head->headers.empty()) {
        return ClosedGracefully();
      }
      if (head->code >= 200 && head->code <= 299) {
        return PostResult::Failed(PostFailure::kBadAnswer,
                                  "Undefined situation");
      }
      return PostResult::Answer(head->status_line, head->code);
    }
    if (line.empty()) return PostResult::Ok();
    AddHeaderLine(line, *head);
  }
}

PostResult DropAnswerBody(AnswerReader& reader, const AnswerHead& head) {
  // A 204 has no body, so nothing is read, whatever the headers say.
  if (head.code == 204) return PostResult::Ok();
  const std::string* length_header = head.Find("Content-Length");
  std::int64_t length = length_header ? ParseLength(*length_header) : -1;
  // A positive Content-Length wins over chunked; chunked is used only when the length is 0,
  // missing or not a number.
  if (length > 0) return reader.Skip(static_cast<std::uint64_t>(length));
  const std::string* encoding = head.Find("Transfer-Encoding");
  if (encoding && encoding->find("chunked") != std::string::npos) {
    return DropChunks(reader);
  }
  // A length of 0 without chunked means no body; with neither header the body lasts until the
  // stream ends.
  if (length == 0) return PostResult::Ok();
  return reader.SkipToEnd();
}

bool IsSuccess(const AnswerHead& head) {
  return head.code >= 200 && head.code <= 299;
}

bool KeepsConnection(const AnswerHead& head) {
  for (const char* name : {"Connection", "Proxy-Connection"}) {
    const std::string* value = head.Find(name);
    if (value && ascii::EqualsIgnoreCase(ascii::Trim(*value), "keep-alive")) {
      return true;
    }
  }
  return false;
}

namespace {

// "Basic" as the value's first word, in any case.
bool StartsWithWordBasic(std::string_view value) {
  // "Basic realm=x" and a bare "Basic" match; "Basically" does not.
  return ascii::StartsWithIgnoreCase(value, "basic") &&
         (value.size() == 5 || ascii::IsBlank(value[5]));
}

}  // namespace

bool ChallengesBasic(const AnswerHead& head) {
  if (head.code != 401) return false;
  for (const std::string& value : head.FindAll("WWW-Authenticate")) {
    if (StartsWithWordBasic(value)) return true;
  }
  return false;
}

bool ChallengesProxyBasic(const AnswerHead& head) {
  if (head.code != 407) return false;
  // Only the first Proxy-Authenticate header is checked, unlike the loop over every
  // WWW-Authenticate header above.
  const std::string* value = head.Find("Proxy-Authenticate");
  return value != nullptr && StartsWithWordBasic(*value);
}

}  // namespace morvane
