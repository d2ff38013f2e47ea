#include "upload/retry_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace morvane {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

// The gaps between the cycles that run while the receiver keeps failing
// and ticks come every period.
std::vector<long> OutageGaps(seconds period, int failures) {
  RetryPolicy policy;
  policy.Reset(period);
  std::vector<long> gaps;
  RetryPolicy::TimePoint now{};
  RetryPolicy::TimePoint last = now;
  int ran = 0;
  while (ran < failures) {
    if (policy.CycleDue(now)) {
      if (ran > 0) gaps.push_back(static_cast<long>((now - last) / 1s));
      last = now;
      policy.ReceiverFailed(now);
      ++ran;
    }
    now += period;
  }
  return gaps;
}

TEST(RetryPolicyTest, OutageWaitsDoubleUpToTheirLimit) {
  static const struct {
    long period_s;
    int failures;
    std::vector<long> gaps;
  } cases[] = {
      {5, 9, {10, 20, 40, 80, 160, 300, 300, 300}},
      {1, 3, {2, 4}},
      {400, 3, {400, 400}},  // a period above 300 s is the limit
      {200, 3, {400, 400}},  // 300 s rounds up to the next tick
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OutageGaps(seconds(c.period_s), c.failures), c.gaps)
        << "period " << c.period_s;
  }
}

TEST(RetryPolicyTest, RefusalWaitsDoubleUpToAnHourAndEndWithTheFile) {
  RetryPolicy policy;
  policy.Reset(600s);
  RetryPolicy::TimePoint now{};
  policy.FileRefused("a.txt", now);
  EXPECT_FALSE(policy.FileDue("a.txt", now + 600s));
  EXPECT_TRUE(policy.FileDue("a.txt", now + 1200s));
  EXPECT_TRUE(policy.FileDue("b.txt", now));
  policy.FileRefused("a.txt", now);  // 2400 s
  policy.FileRefused("a.txt", now);  // 3600 s, the limit
  policy.FileRefused("a.txt", now);
  EXPECT_FALSE(policy.FileDue("a.txt", now + 3000s));
  EXPECT_TRUE(policy.FileDue("a.txt", now + 3600s));
  policy.KeepOnly({"b.txt"});
  EXPECT_TRUE(policy.FileDue("a.txt", now));
}

}  // namespace
// Files that failed go after the others, the least recently failed first;
// a file done with, or forgotten by a later listing, goes back in line.
TEST(RetryPolicyTest, FailedFilesGoLastLeastRecentlyFailedFirst) {
  using TimePoint = RetryPolicy::TimePoint;
  struct Failure {
    const char* name;
    long at_s;
  };
  static const struct {
    const char* what;
    std::vector<Failure> failures;
    std::vector<const char*> done;  // FileDone after the failures
    std::vector<std::string> listed;
    std::vector<std::string> order;
  } cases[] = {
      {"nothing failed", {}, {}, {"a", "b", "c"}, {"a", "b", "c"}},
      {"the first failed", {{"a", 1}}, {}, {"a", "b", "c"}, {"b", "c", "a"}},
      {"two failed, the later one last",
       {{"c", 1}, {"a", 2}},
       {},
       {"a", "b", "c", "d"},
       {"b", "d", "c", "a"}},
      {"a failure again moves a file back",
       {{"a", 1}, {"b", 2}, {"a", 3}},
       {},
       {"a", "b", "c"},
       {"c", "b", "a"}},
      {"a file done with is in line again",
       {{"a", 1}, {"b", 2}},
       {"a"},
       {"a", "b", "c"},
       {"a", "c", "b"}},
      {"a failed file not listed now changes nothing",
       {{"x", 1}, {"a", 2}},
       {},
       {"a", "b"},
       {"b", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RetryPolicy policy;
    policy.Reset(5s);
    for (const Failure& failure : c.failures) {
      policy.FileFailed(failure.name, TimePoint{} + seconds(failure.at_s));
    }
    for (const char* name : c.done) policy.FileDone(name);
    EXPECT_EQ(policy.Order(c.listed), c.order);
  }
}

}  // namespace morvane
