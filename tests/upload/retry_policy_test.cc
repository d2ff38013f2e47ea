#include "upload/retry_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <vector>

#include "upload/http_answer.h"
#include "upload/http_client.h"
#include "upload/socket_error.h"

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

TEST(RetryPolicyTest, FailuresAreSortedByWhoseFaultTheyAre) {
  static const struct {
    std::exception_ptr error;
    PostFailure expected;
  } cases[] = {
      {std::make_exception_ptr(ESocketError(11001)), PostFailure::kReceiver},
      {std::make_exception_ptr(ESocketError(10061)), PostFailure::kReceiver},
      {std::make_exception_ptr(ESocketError(10060)), PostFailure::kReceiver},
      {std::make_exception_ptr(ESocketError(10054)), PostFailure::kReceiver},
      {std::make_exception_ptr(ESocketError(10024)), PostFailure::kOther},
      {std::make_exception_ptr(
           EConnClosedGracefully("Connection Closed Gracefully.")),
       PostFailure::kReceiver},
      {std::make_exception_ptr(EReadTimeout("Read Timeout")),
       PostFailure::kReceiver},
      {std::make_exception_ptr(ETlsError(
           "TLS connection to srv:443 failed: certificate has expired")),
       PostFailure::kReceiver},
      {std::make_exception_ptr(EHttpProtocolError("HTTP/1.1 502 Bad", 502)),
       PostFailure::kReceiver},
      {std::make_exception_ptr(EHttpProtocolError("HTTP/1.1 408 T", 408)),
       PostFailure::kReceiver},
      {std::make_exception_ptr(EHttpProtocolError("HTTP/1.1 429 M", 429)),
       PostFailure::kReceiver},
      {std::make_exception_ptr(EHttpProtocolError("HTTP/1.1 413 L", 413)),
       PostFailure::kRefused},
      {std::make_exception_ptr(EHttpProtocolError("HTTP/1.1 400 B", 400)),
       PostFailure::kRefused},
      {std::make_exception_ptr(EHttpProtocolError("HTTP/1.1 302 F", 302)),
       PostFailure::kOther},
      {std::make_exception_ptr(EUndefinedSituation("Undefined situation")),
       PostFailure::kOther},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ClassifyPostFailure(cases[i].error), cases[i].expected)
        << "case " << i;
  }
}

}  // namespace
}  // namespace morvane
