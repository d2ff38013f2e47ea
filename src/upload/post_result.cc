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

// Answers that say the receiver can't take posts now, whichever file.
bool IsReceiverStatus(int status) {
  switch (status) {
    case 401:  // credentials
    case 403:
    case 404:  // a wrong path, a receiver mid-deploy
    case 405:
    case 407:
    case 408:
    case 410:
    case 429:
      return true;
    default:
      return status >= 500 && status <= 599;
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
      return IsReceiverSocketError(code) ? Blame::kReceiver : Blame::kNoOne;
    case PostFailure::kUnusableUrl:
    case PostFailure::kTls:
    case PostFailure::kClosed:
    case PostFailure::kReadTimeout:
    case PostFailure::kBadAnswer:
    case PostFailure::kProxyRefused:
      return Blame::kReceiver;
    case PostFailure::kAnswer:
      return IsRedirect() || IsReceiverStatus(status) ? Blame::kReceiver
                                                      : Blame::kFile;
    case PostFailure::kFile:
      return Blame::kNoOne;
  }
  return Blame::kNoOne;
}

bool PostResult::CouldBeTheFiles() const {
  return (failure == PostFailure::kAnswer && blame() == Blame::kReceiver) ||
         failure == PostFailure::kReadTimeout;
}

}  // namespace morvane
