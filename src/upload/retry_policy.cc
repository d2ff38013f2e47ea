/*
 * Keeps in memory the backoff state between cycles. A receiver-wide wait doubles from the timer
 * period up to kLongestOutageWait, and a per-file wait doubles up to kLongestRefusalWait. The time
 * of each file's last failure puts that file after the others.
 */
#include "upload/retry_policy.h"

#include <algorithm>

namespace morvane {

void RetryPolicy::Reset(std::chrono::milliseconds timer_period) {
  period_ = timer_period;
  receiver_failing_ = false;
  outage_wait_ = Duration(0);
  next_cycle_ = TimePoint();
  refused_.clear();
  failed_.clear();
}

bool RetryPolicy::CycleDue(TimePoint now) const {
  // Every tick runs a cycle unless the receiver is failing.
  return !receiver_failing_ || Reached(next_cycle_, now);
}

bool RetryPolicy::ReceiverFailed(TimePoint began) {
  const Duration longest = std::max<Duration>(kLongestOutageWait, period_);
  const Duration last = receiver_failing_ ? outage_wait_ : period_;
  // With a 5 s period the first failure waits 10 s, then 20, 40 and so on, capped at 300 s, or at
  // the period if that is longer; next_cycle_ counts from the cycle's start.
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

void RetryPolicy::FileRefused(const std::string& name, TimePoint when) {
  Refusal& refusal = refused_[name];
  const Duration longest = std::max<Duration>(kLongestRefusalWait, period_);
  // A first refusal starts from the period, so its wait is twice the period; the cap is an hour
  // unless the period is longer.
  const Duration last = refusal.wait.count() > 0 ? refusal.wait : period_;
  refusal.wait = std::min<Duration>(last * 2, longest);
  refusal.due = when + refusal.wait;
}

void RetryPolicy::FileFailed(const std::string& name, TimePoint when) {
  failed_[name] = when;
}

void RetryPolicy::FileDone(const std::string& name) {
  refused_.erase(name);
  failed_.erase(name);
}

void RetryPolicy::KeepOnly(const std::set<std::string>& listed) {
  const auto gone = [&](const auto& entry) {
    return !listed.contains(entry.first);
  };
  std::erase_if(refused_, gone);
  std::erase_if(failed_, gone);
}

std::vector<std::string> RetryPolicy::Order(
    std::vector<std::string> names) const {
  if (failed_.empty()) return names;
  // Stable, so that the files that have not failed keep the listing's
  // order.
  std::stable_sort(names.begin(), names.end(),
                   [this](const std::string& a, const std::string& b) {
                     const auto fa = failed_.find(a);
                     const auto fb = failed_.find(b);
                     // Files with no recorded failure sort before failed ones; among failed ones,
                     // the earlier failure goes first.
                     if (fb == failed_.end()) return false;
                     if (fa == failed_.end()) return true;
                     return fa->second < fb->second;
                   });
  return names;
}

}  // namespace morvane
