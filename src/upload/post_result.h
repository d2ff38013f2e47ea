// What became of one post: success, or why it failed, in the words the
// activity log shows, with what the upload cycle needs to tell whose fault
// it was. Every step of a post (the URL, the connection, TLS, the request,
// the answer) reports through this one type; nothing there throws but for
// running out of memory. Plain values; any thread.
#ifndef MORVANE_UPLOAD_POST_RESULT_H_
#define MORVANE_UPLOAD_POST_RESULT_H_

#include <cstdint>
#include <string>
#include <utility>

#include "base/error_code.h"

namespace morvane {

enum class PostFailure {
  kNone,
  // The URL can't be posted to: another scheme without a port, a port that
  // is no number.
  kUnusableUrl,
  // A socket call failed (lookup, connect, send, receive); `code` holds
  // its Windows Sockets number.
  kSocket,
  // TLS could not be set up or failed: the CAFile, the handshake, the
  // certificate, a TLS record.
  kTls,
  // The receiver ended the connection before the answer's head.
  kClosed,
  // The answer did not come within the limit.
  kReadTimeout,
  // An answer that can't be read: a line or a head too long, a 2xx head
  // cut short.
  kBadAnswer,
  // A whole answer head that is no success; `status` holds its code.
  kAnswer,
  // The streamed file could not be read again, or changed while it was
  // sent; the request was left incomplete.
  kFile,
  // The proxy did not open the tunnel that an https post asked it for.
  kProxyRefused,
};

// Whose fault a failed post is, as far as the post alone tells.
enum class Blame {
  kNone,      // the post succeeded
  kReceiver,  // the receiver can't be reached, verified or take posts now
  kFile,      // the receiver can't take this very file
  kNoOne,     // the file changed, or a stop broke the post off; the file
              // is simply tried again at the next cycle
};

struct PostResult {
  PostFailure failure = PostFailure::kNone;
  // The text the log's message line shows after the step note.
  std::string message;
  // kSocket: the Windows Sockets number.
  std::uint32_t code = 0;
  // kAnswer: the answer's status code (-1 when its status line has none).
  int status = -1;
  // kAnswer: the answer's Location header, where it had one.
  std::string location;
  // The proxy ("host:port") the post went through; empty when it went
  // straight to the receiver.
  std::string via;

  bool ok() const { return failure == PostFailure::kNone; }
  // Receiver-wide: no connection, lookup or TLS, a timeout, a connection
  // closed before the answer, an answer that can't be read, an unusable
  // URL, a tunnel the proxy refused, a redirect (3xx but 304), and 401,
  // 403, 404, 405, 407, 408, 410, 429 and 5xx. Any other answer is the
  // file's own.
  Blame blame() const;
  // A receiver-wide failure that one file can bring about too: an answer
  // (a status, a redirect) or "Read Timeout". It counts as the file's own
  // where other files get through. A failure to connect, look up, shake
  // hands or send never does.
  bool CouldBeTheFiles() const;
  // A redirect: 3xx but 304.
  bool IsRedirect() const {
    return failure == PostFailure::kAnswer && status >= 300 && status <= 399 &&
           status != 304;
  }

  static PostResult Ok() { return {}; }
  // "Socket Error # <code>" CR LF and the number's text.
  static PostResult Socket(std::uint32_t code);
  static PostResult SocketFor(ErrorCode error) { return Socket(error.code()); }
  static PostResult Failed(PostFailure failure, std::string message) {
    PostResult result;
    result.failure = failure;
    result.message = std::move(message);
    return result;
  }
  // An answer that ends the post as a failure: its status line as received.
  static PostResult Answer(std::string status_line, int status) {
    PostResult result = Failed(PostFailure::kAnswer, std::move(status_line));
    result.status = status;
    return result;
  }
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_POST_RESULT_H_
