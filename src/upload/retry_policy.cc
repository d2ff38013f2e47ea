#include "upload/retry_policy.h"

#include <algorithm>

#include "base/exception.h"
#include "platform/socket.h"
#include "upload/http_answer.h"
#include "upload/http_client.h"
#include "upload/socket_error.h"

namespace morvane {
namespace {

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

PostFailure ClassifyPostFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ESocketError& e) {
    return IsReceiverSocketError(e.Code()) ? PostFailure::kReceiver
                                           : PostFailure::kOther;
  } catch (const EConnClosedGracefully&) {
    return PostFailure::kReceiver;
  } catch (const EReadTimeout&) {
    return PostFailure::kReceiver;
  } catch (const ETlsError&) {
    // A certificate that fails the check, or a CAFile that can't be read,
    // fails every post alike until someone mends it.
    return PostFailure::kReceiver;
  } catch (const EHttpProtocolError& e) {
    const int code = e.Code();
    if (code >= 500 || code == 408 || code == 429) return PostFailure::kReceiver;
    if (code >= 400) return PostFailure::kRefused;
    return PostFailure::kOther;
  } catch (...) {
    return PostFailure::kOther;
  }
}

void RetryPolicy::Reset(std::chrono::milliseconds timer_period) {
  period_ = timer_period;
  receiver_failing_ = false;
  outage_wait_ = Duration(0);
  next_cycle_ = TimePoint();
  refused_.clear();
}

bool RetryPolicy::CycleDue(TimePoint now) const {
  return !receiver_failing_ || Reached(next_cycle_, now);
}

bool RetryPolicy::ReceiverFailed(TimePoint began) {
  const Duration longest = std::max<Duration>(kLongestOutageWait, period_);
  const Duration last = receiver_failing_ ? outage_wait_ : period_;
  outage_wait_ = std::min<Duration>(last * 2, longest);
  next_cycle_ = began + outage_wait_;
  const bool first = !receiver_failing_;
  receiver_failing_ = true;
  return first;
}

bool RetryPolicy::ReceiverWorked() {
  const bool was_failing = receiver_failing_;
  receiver_failing_ = false;
  outage_wait_ = Duration(0);
  return was_failing;
}

bool RetryPolicy::FileDue(const std::string& name, TimePoint now) const {
  auto found = refused_.find(name);
  return found == refused_.end() || Reached(found->second.due, now);
}

void RetryPolicy::FileRefused(const std::string& name, TimePoint began) {
  Refusal& refusal = refused_[name];
  const Duration longest = std::max<Duration>(kLongestRefusalWait, period_);
  const Duration last = refusal.wait.count() > 0 ? refusal.wait : period_;
  refusal.wait = std::min<Duration>(last * 2, longest);
  refusal.due = began + refusal.wait;
}

void RetryPolicy::FileDone(const std::string& name) { refused_.erase(name); }

void RetryPolicy::KeepOnly(const std::set<std::string>& listed) {
  std::erase_if(refused_,
                [&](const auto& entry) { return !listed.contains(entry.first); });
}

}  // namespace morvane
