// Reading an HTTP answer from a connection: lines (to LF, a CR before it
// dropped, at most 16384 characters), the status line and header block, and
// bodies, which are read and dropped so that a huge answer costs no memory;
// and the rules that decide from an answer's head how the post ends. Each
// read returns a PostResult: ok, or the failure that ends the post. Used by
// the posting thread only.
#ifndef MORVANE_UPLOAD_HTTP_ANSWER_H_
#define MORVANE_UPLOAD_HTTP_ANSWER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "platform/tls.h"
#include "upload/post_result.h"

namespace morvane {

inline constexpr std::size_t kMaxLineLength = 16384;
// One answer head (status line and header lines, line ends not counted, the
// continuation lines among the header lines) is held in memory whole, so a
// receiver must not make it grow without end.
inline constexpr std::size_t kMaxAnswerHeadBytes = 65536;
inline constexpr std::size_t kMaxAnswerHeaderLines = 100;

class AnswerReader final {
 public:
  enum class LineEnd { kLine, kClosed, kClosedInLine };

  // A failed receive becomes `failed(code)`; by default a socket failure.
  using FailureOf = std::function<PostResult(ErrorCode)>;
  explicit AnswerReader(platform::ByteStream& stream,
                        FailureOf failed = &PostResult::SocketFor)
      : stream_(stream), failed_(std::move(failed)) {}

  // Every later wait for data lasts at most this long ("Read Timeout");
  // a negative value waits without end.
  void SetTimeout(int timeout_ms) { timeout_ms_ = timeout_ms; }
  // No wait for data goes past this moment ("Read Timeout"), whatever the
  // timeout for one piece says.
  void SetDeadline(std::chrono::steady_clock::time_point deadline) {
    deadline_ = deadline;
  }

  // The next line without its line end, and how it ended: kClosed, the
  // server ended the stream before the line's first byte; kClosedInLine,
  // inside the line. Fails with the receive's failure, "Read Timeout" or
  // "Max line length exceeded.".
  PostResult ReadLine(std::string* line, LineEnd* end);

  // Reads and drops `count` bytes, or fewer if the server ends the stream.
  PostResult Skip(std::uint64_t count);
  // Reads and drops everything until the server ends the stream.
  PostResult SkipToEnd();

  // Whether the server has ended the stream.
  bool closed() const { return closed_; }
  // Whether any byte of the answer came: before that, a kept connection
  // the receiver had closed fails the same way as one it never read from.
  bool received_any() const { return received_any_; }
  // Bytes came that no read took: more than the answer, so the connection
  // can't carry another request.
  bool holds_unread() const { return begin_ != end_; }

 private:
  // Refills the buffer; *more is false when the server ended the stream.
  PostResult Fill(bool* more);

  platform::ByteStream& stream_;
  FailureOf failed_;
  char buffer_[32768];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool closed_ = false;
  bool received_any_ = false;
  int timeout_ms_ = -1;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

struct AnswerHead {
  std::string status_line;
  int code = -1;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (in any case), or null.
  const std::string* Find(const std::string& name) const;
  // Every header of that name, in the order received.
  std::vector<std::string> FindAll(const std::string& name) const;
};

// The code between the first and the second blank of a status line; -1
// when no decimal number stands there.
int StatusCode(const std::string& status_line);

// Reads a status line and its header block into *head. Fails with
// "Connection Closed Gracefully." when the server ends the stream before
// any header line; inside the block, with "Undefined situation" for a 2xx
// answer and with the status line (PostResult::Answer) for any other; with
// "Answer header too large" past the limits above.
PostResult ReadAnswerHead(AnswerReader& reader, AnswerHead* head);

// Reads and drops the body that follows `head` by the rules for answers
// (no body for 204, Content-Length, chunked, or until the stream ends).
PostResult DropAnswerBody(AnswerReader& reader, const AnswerHead& head);

// Any 2xx answer: the post succeeded, with or without a Location header (a
// 201 Created with its Location is the usual answer of a store). Anything
// else fails the post; a redirect is never followed.
bool IsSuccess(const AnswerHead& head);
// "keep-alive" in any case, blanks around it trimmed, in Connection or
// Proxy-Connection: the connection may stay open for the next post.
bool KeepsConnection(const AnswerHead& head);
// A 401 with a WWW-Authenticate header whose first word is "Basic", and a
// 407 whose first Proxy-Authenticate header starts so: from then on every
// request carries the empty Basic credentials.
bool ChallengesBasic(const AnswerHead& head);
bool ChallengesProxyBasic(const AnswerHead& head);

}  // namespace morvane

#endif  // MORVANE_UPLOAD_HTTP_ANSWER_H_
