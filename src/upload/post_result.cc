#include "upload/post_result.h"

#include "platform/socket.h"
#include "upload/socket_error.h"

namespace morvane {
namespace {

// The socket failures that say the receiver (or the way to it) is down,
// rather than something about this one post.
bool IsReceiverSocketError(std::uint32_t code) {
  switch (code) {
    case platform::kWsaHostNotFound:
    case platform::kWsaTryAgain:
    case platform::kWsaNoRecovery:
    case platform::kWsaNoData:
    case platform::kWsaConnectionRefused:
    case platform::kWsaTimedOut:
    case platform::kWsaNetworkUnreachable:
    case platform::kWsaHostUnreachable:
    case 10050:  // network is down
    case 10064:  // host is down
    case platform::kWsaConnectionAborted:
    case platform::kWsaConnectionReset:
    case platform::kWsaShutdown:
      return true;
    default:
      return false;
  }
}

}  // namespace

PostResult PostResult::Socket(std::uint32_t code) {
  PostResult result = Failed(PostFailure::kSocket, SocketErrorMessage(code));
  result.code = code;
  return result;
}

Blame PostResult::blame() const {
  switch (failure) {
    case PostFailure::kNone:
      return Blame::kNone;
    case PostFailure::kSocket:
      return IsReceiverSocketError(code) ? Blame::kReceiver : Blame::kOther;
    case PostFailure::kClosed:
    case PostFailure::kReadTimeout:
    // A certificate that fails the check, or a CAFile that can't be read,
    // fails every post alike until someone mends it.
    case PostFailure::kTls:
      return Blame::kReceiver;
    case PostFailure::kAnswer:
      if (status >= 500 || status == 408 || status == 429) {
        return Blame::kReceiver;
      }
      return status >= 400 ? Blame::kRefused : Blame::kOther;
    case PostFailure::kUnusableUrl:
    case PostFailure::kBadAnswer:
    case PostFailure::kFile:
      return Blame::kOther;
  }
  return Blame::kOther;
}

}  // namespace morvane
