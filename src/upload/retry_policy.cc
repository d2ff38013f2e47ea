#include "upload/retry_policy.h"

#include <algorithm>

namespace morvane {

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
  std::erase_if(refused_, [&](const auto& entry) {
    return !listed.contains(entry.first);
  });
}

}  // namespace morvane
