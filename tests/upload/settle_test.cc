// What an attempt comes to, decided without any I/O: whose fault a failed
// post is, and for every outcome of a file's turn its exact log lines, its
// fate, the backoff changes and the event.
#include "upload/settle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "upload/post_result.h"

namespace morvane {
namespace {

using Lines = std::vector<std::string>;

// Shorthand for an HTTP answer: the status line as received and its parsed code, with -1 used
// below for a line that is not HTTP.
PostResult Answer(const char* status_line, int status) {
  return PostResult::Answer(status_line, status);
}

// Socket errors are blamed on the receiver, except 10024, which is no one's. Of the answers, 304,
// 400, 411, 413, 415, 422 and a non-HTTP line are the file's own. CouldBeTheFiles marks receiver
// failures that one file might still have caused: a read timeout, 5xx, 408, 429, the listed 401 to
// 410 codes and redirects. It does not mark socket errors, TLS, bad answers or a refused tunnel.
TEST(SettleTest, APostAloneTellsWhoseFaultItsFailureIs) {
  static const struct {
    PostResult post;
    Blame expected;
    bool could_be_the_files;
  } cases[] = {
      {PostResult::Ok(), Blame::kNone, false},
      {PostResult::Socket(11001), Blame::kReceiver, false},
      {PostResult::Socket(10061), Blame::kReceiver, false},
      {PostResult::Socket(10060), Blame::kReceiver, false},
      {PostResult::Socket(10054), Blame::kReceiver, false},
      {PostResult::Socket(10024), Blame::kNoOne, false},
      {PostResult::Failed(PostFailure::kClosed, "Connection Closed Gracefully."),
       Blame::kReceiver, false},
      {PostResult::Failed(PostFailure::kReadTimeout, "Read Timeout"),
       Blame::kReceiver, true},
      {PostResult::Failed(
           PostFailure::kTls,
           "TLS connection to srv:443 failed: certificate has expired"),
       Blame::kReceiver, false},
      {PostResult::Failed(PostFailure::kBadAnswer, "Answer header too large"),
       Blame::kReceiver, false},
      {PostResult::Failed(PostFailure::kUnusableUrl, ""), Blame::kReceiver,
       false},
      {Answer("HTTP/1.1 502 Bad", 502), Blame::kReceiver, true},
      {Answer("HTTP/1.1 408 T", 408), Blame::kReceiver, true},
      {Answer("HTTP/1.1 429 M", 429), Blame::kReceiver, true},
      {Answer("HTTP/1.1 401 U", 401), Blame::kReceiver, true},
      {Answer("HTTP/1.1 403 F", 403), Blame::kReceiver, true},
      {Answer("HTTP/1.1 404 N", 404), Blame::kReceiver, true},
      {Answer("HTTP/1.1 405 M", 405), Blame::kReceiver, true},
      {Answer("HTTP/1.1 407 P", 407), Blame::kReceiver, true},
      {Answer("HTTP/1.1 410 G", 410), Blame::kReceiver, true},
      {Answer("HTTP/1.1 301 M", 301), Blame::kReceiver, true},
      {Answer("HTTP/1.1 307 T", 307), Blame::kReceiver, true},
      {Answer("HTTP/1.1 304 N", 304), Blame::kFile, false},
      {Answer("HTTP/1.1 413 L", 413), Blame::kFile, false},
      {Answer("HTTP/1.1 400 B", 400), Blame::kFile, false},
      {Answer("HTTP/1.1 411 L", 411), Blame::kFile, false},
      {Answer("HTTP/1.1 415 T", 415), Blame::kFile, false},
      {Answer("HTTP/1.1 422 U", 422), Blame::kFile, false},
      {Answer("HELLO THERE", -1), Blame::kFile, false},
      {PostResult::Failed(PostFailure::kFile,
                          "File changed while it was being sent"),
       Blame::kNoOne, false},
      {PostResult::Failed(PostFailure::kProxyRefused,
                          "Proxy p:3128 refused the tunnel: HTTP/1.1 403 F"),
       Blame::kReceiver, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.post.blame(), c.expected) << c.post.message;
    EXPECT_EQ(c.post.CouldBeTheFiles(), c.could_be_the_files)
        << c.post.message;
  }
}

// An attempt that failed at `step` with `message` (or an I/O code).
Attempt Failed(FileStep step, std::string message, std::int32_t io_code = 0) {
  // Every attempt here is for a.txt. io_code 0 means no code, which the expected lines show as -1.
  Attempt attempt;
  attempt.name = "a.txt";
  attempt.step = step;
  attempt.message = std::move(message);
  attempt.io_code = io_code;
  return attempt;
}

// The attempt's message is the post's bare message; the expected lines show Settle adding the post
// note in front of it.
Attempt Posted(PostResult post) {
  Attempt attempt = Failed(FileStep::kPost, post.message);
  attempt.post = std::move(post);
  return attempt;
}

// A finished upload: step kDone with sent set and no message.
Attempt Sent() {
  Attempt attempt;
  attempt.name = "a.txt";
  attempt.step = FileStep::kDone;
  attempt.sent = true;
  return attempt;
}

// The three lines a failed turn writes. The fate word ends the first line: kept by default, moved
// or erased where a case passes it.
Lines KeptLines(const std::string& message, int code,
                const char* fate = "kept") {
  return {
      std::string(" ERROR occured with file a.txt, file not sent and ") + fate,
      " error message is: " + message,
      " IOResult code is: " + std::to_string(code)};
}

// How the cycle stands when a file's turn ends.
struct State {
  // receiver_failing means an outage is already known, so the rows with it expect no new warning
  // for a failing post.
  bool receiver_failing = false;
  bool rejected = false;  // a rejected folder is set
  bool move_failing = false;
  bool another_sent = false;
  bool own_before = false;  // the file's last failure was its own

  // Builds the CycleState Settle reads. It uses a fixed display URL that appears in the event
  // texts, and /r/ as the rejected folder when one is set.
  CycleState For() const {
    CycleState state;
    state.receiver_failing = receiver_failing;
    state.url_for_display = "http://srv/in";
    state.rejected_path = rejected ? "/r/" : "";
    state.move_failing = move_failing;
    state.another_file_sent = another_sent;
    state.failed_on_its_own = own_before;
    return state;
  }
};

// Each row fixes an attempt and the cycle's state, then spells out every result. Change names the
// Settlement flags, so each row's expected set reads as a list in the order the loop below
// collects them.
TEST(SettleTest, EveryOutcomeOfAFilesTurnHasItsLinesFateBackoffAndEvents) {
  enum Change {
    kFileDone,
    kBacksOff,
    kFailed,
    kWorked,
    kOutage,
    kMoveWorked,
    kMoveFailed
  };
  using Event = Settlement::Event;
  constexpr auto kWarning = platform::EventType::kWarning;
  struct Case {
    const char* what;
    Attempt attempt;
    State state;
    Lines lines;
    FileFateAction fate;
    std::vector<Change> changes;
    std::vector<Event> events;
  };
  // The prefix of every outage warning; the URL in it is the one CycleState displays.
  const std::string kFailing = "Uploads to http://srv/in are failing: ";
  // A post broken off by a stop carries a socket error, yet the row expects no flags and no
  // events, only kept lines.
  Attempt stopped = Posted(PostResult::Socket(10053));
  stopped.stopped = true;
  Attempt not_found = Posted(Answer("HTTP/1.1 404 Not Found", 404));
  // Copies of not_found with the move result filled in. A present move means the cycle already
  // tried the move, whether it worked or failed.
  Attempt moved = not_found;
  moved.move = Status();
  Attempt move_failed = not_found;
  move_failed.move = Status::Failure("The system cannot find the path.", 3);
  Attempt too_large = Posted(Answer("HTTP/1.1 413 Too Large", 413));
  Attempt too_large_moved = too_large;
  too_large_moved.move = Status();
  PostResult redirect = Answer("HTTP/1.1 301 Moved Permanently", 301);
  // A Location on a redirect is named in the warning as where the receiver points.
  redirect.location = "https://srv/in";
  Attempt finished_short = Sent();
  // The post went out, but the finish step ran short of memory: the file is still deleted, and its
  // lines say erased with code -1.
  finished_short.step = FileStep::kFinish;
  finished_short.message = "Out of memory";
  PostResult proxy_unreachable = PostResult::Socket(10061);
  // via names the proxy a post went through. Only the event text reports it; the log lines stay as
  // for a direct post.
  proxy_unreachable.via = "proxy.lan:3128";
  // A 503 through a proxy with an IPv6 name: the event repeats the bracketed name from via.
  PostResult through_proxy_500 = Answer("HTTP/1.1 503 Service Unavailable", 503);
  through_proxy_500.via = "[::1]:3128";
  // A refused tunnel already names the proxy in its message, so its event adds no through-proxy
  // note.
  PostResult tunnel_refused = PostResult::Failed(
      PostFailure::kProxyRefused,
      "Proxy proxy.lan:3128 refused the tunnel: HTTP/1.1 403 Forbidden");
  tunnel_refused.via = "proxy.lan:3128";
  // A name holding a bare LF checks that names are escaped as %0A in every log line.
  Attempt line_feed_name = Failed(FileStep::kOpen, "", 2);
  line_feed_name.name = "lf\nonly.txt";
  const std::string kPostNote = "can not add post data for file a.txt\n";
  // The socket error's CR LF stays in the log's message line but becomes a space in the warning
  // text.
  const std::string refused_message =
      kPostNote + "Socket Error # 10061\r\nConnection refused.";
  // Designated initializers leave every other flag false.
  const State first;                   // nothing sent yet in the cycle
  // Another file went out earlier in this cycle. That makes a failure that could be the file's
  // into the file's own, while a refused connection still counts as an outage.
  const State after_sent{.another_sent = true};
  // The outage is already known: further receiver failures raise no warning, and a sent file
  // raises the works-again event.
  const State failing{.receiver_failing = true};
  const State rejected{.rejected = true};
  const State rejected_after_sent{.rejected = true, .another_sent = true};
  const Case cases[] = {
      // Sent.
      {"sent", Sent(), first, {" a.txt"}, FileFateAction::kDelete,
       {kFileDone, kWorked}, {}},
      {"sent after an outage", Sent(), failing, {" a.txt"},
       FileFateAction::kDelete, {kFileDone, kWorked},
       {{platform::EventType::kInformation,
         "Uploads to http://srv/in work again"}}},
      {"short of memory after the post", finished_short, first,
       {" a.txt", " ERROR occured with file a.txt, file not sent and erased",
        " error message is: can not free formData for file a.txt\nOut of "
        "memory",
        " IOResult code is: -1"},
       FileFateAction::kDelete, {kFileDone, kWorked}, {}},
      // The file's read: no one's fault; tried again after the others.
      {"open failed", Failed(FileStep::kOpen, "", 32), first,
       KeptLines("can not read data from file a.txt", 32),
       FileFateAction::kKeep, {kFailed}, {}},
      {"read failed", Failed(FileStep::kRead, "", 5), first,
       KeptLines("can not close file a.txt", 5), FileFateAction::kKeep,
       {kFailed}, {}},
      {"no memory to read", Failed(FileStep::kRead, "Out of memory"), first,
       KeptLines("can not read data from file a.txt\nOut of memory", -1),
       FileFateAction::kKeep, {kFailed}, {}},
      {"strict close failed", Failed(FileStep::kClose, "I/O error 103"), first,
       KeptLines("can not close file a.txt\nI/O error 103", -1),
       FileFateAction::kKeep, {kFailed}, {}},
      {"no memory for the body", Failed(FileStep::kMakeBody, "Out of memory"),
       first, KeptLines("can not create formData\nOut of memory", -1),
       FileFateAction::kKeep, {kFailed}, {}},
      {"no memory to assign", Failed(FileStep::kAssign, "Out of memory"),
       first, KeptLines("can not assign file a.txt\nOut of memory", -1),
       FileFateAction::kKeep, {kFailed}, {}},
      {"no memory for the field", Failed(FileStep::kAddField, "Out of memory"),
       first,
       KeptLines("can not prepare network packet for file a.txt\nOut of memory",
                 -1),
       FileFateAction::kKeep, {kFailed}, {}},
      {"a name's LF is escaped in the message line too", line_feed_name, first,
       {" ERROR occured with file lf%0Aonly.txt, file not sent and kept",
        " error message is: can not read data from file lf%0Aonly.txt",
        " IOResult code is: 2"},
       FileFateAction::kKeep, {kFailed}, {}},
      // The receiver's: the cycle ends and cycles back off.
      {"connection refused", Posted(PostResult::Socket(10061)), first,
       KeptLines(refused_message, -1), FileFateAction::kKeep,
       {kFailed, kOutage},
       {{kWarning, kFailing + "Socket Error # 10061 Connection refused."}}},
      {"still refused", Posted(PostResult::Socket(10061)), failing,
       KeptLines(refused_message, -1), FileFateAction::kKeep,
       {kFailed, kOutage}, {}},
      {"refused after another file went out",
       Posted(PostResult::Socket(10061)), after_sent,
       KeptLines(refused_message, -1), FileFateAction::kKeep,
       {kFailed, kOutage},
       {{kWarning, kFailing + "Socket Error # 10061 Connection refused."}}},
      {"500 first", Posted(Answer("HTTP/1.1 500 Oops", 500)), first,
       KeptLines(kPostNote + "HTTP/1.1 500 Oops", -1), FileFateAction::kKeep,
       {kFailed, kOutage}, {{kWarning, kFailing + "HTTP/1.1 500 Oops"}}},
      {"404 first, with a rejected folder: not moved", not_found, rejected,
       KeptLines(kPostNote + "HTTP/1.1 404 Not Found", -1),
       FileFateAction::kKeep, {kFailed, kOutage},
       {{kWarning, kFailing + "HTTP/1.1 404 Not Found"}}},
      {"a redirect names where it points", Posted(redirect), first,
       KeptLines(kPostNote + "HTTP/1.1 301 Moved Permanently", -1),
       FileFateAction::kKeep, {kFailed, kOutage},
       {{kWarning, kFailing + "HTTP/1.1 301 Moved Permanently (the receiver "
                              "points to https://srv/in)"}}},
      {"an unusable URL",
       Posted(PostResult::Failed(PostFailure::kUnusableUrl,
                                 "'8o' is not a valid integer value")),
       first, KeptLines(kPostNote + "'8o' is not a valid integer value", -1),
       FileFateAction::kKeep, {kFailed, kOutage},
       {{kWarning, kFailing + "'8o' is not a valid integer value"}}},
      // Through a proxy: the event says which one; a refused tunnel names
      // it already. The log's lines are those of a direct post.
      {"the proxy can't be reached", Posted(proxy_unreachable), first,
       KeptLines(refused_message, -1), FileFateAction::kKeep,
       {kFailed, kOutage},
       {{kWarning, kFailing + "Socket Error # 10061 Connection refused. "
                              "(through proxy proxy.lan:3128)"}}},
      {"an answer through the proxy", Posted(through_proxy_500), first,
       KeptLines(kPostNote + "HTTP/1.1 503 Service Unavailable", -1),
       FileFateAction::kKeep, {kFailed, kOutage},
       {{kWarning, kFailing + "HTTP/1.1 503 Service Unavailable (through "
                              "proxy [::1]:3128)"}}},
      {"the proxy refused the tunnel", Posted(tunnel_refused), after_sent,
       KeptLines(kPostNote + "Proxy proxy.lan:3128 refused the tunnel: "
                             "HTTP/1.1 403 Forbidden",
                 -1),
       FileFateAction::kKeep, {kFailed, kOutage},
       {{kWarning, kFailing + "Proxy proxy.lan:3128 refused the tunnel: "
                              "HTTP/1.1 403 Forbidden"}}},
      // The file's own: it backs off by itself; only a 4xx moves it.
      {"500 after another file went out",
       Posted(Answer("HTTP/1.1 500 Oops", 500)), rejected_after_sent,
       KeptLines(kPostNote + "HTTP/1.1 500 Oops", -1), FileFateAction::kKeep,
       {kBacksOff, kFailed}, {}},
      {"500 again after an own failure",
       Posted(Answer("HTTP/1.1 500 Oops", 500)),
       State{.rejected = true, .own_before = true},
       KeptLines(kPostNote + "HTTP/1.1 500 Oops", -1), FileFateAction::kKeep,
       {kBacksOff, kFailed}, {}},
      {"Read Timeout after another file went out",
       Posted(PostResult::Failed(PostFailure::kReadTimeout, "Read Timeout")),
       rejected_after_sent, KeptLines(kPostNote + "Read Timeout", -1),
       FileFateAction::kKeep, {kBacksOff, kFailed}, {}},
      {"408 of its own is never moved",
       Posted(Answer("HTTP/1.1 408 Timeout", 408)), rejected_after_sent,
       KeptLines(kPostNote + "HTTP/1.1 408 Timeout", -1),
       FileFateAction::kKeep, {kBacksOff, kFailed}, {}},
      {"404 of its own, no rejected folder", not_found, after_sent,
       KeptLines(kPostNote + "HTTP/1.1 404 Not Found", -1),
       FileFateAction::kKeep, {kBacksOff, kFailed}, {}},
      {"404 of its own, moved", moved, rejected_after_sent,
       KeptLines(kPostNote + "HTTP/1.1 404 Not Found", -1, "moved"),
       FileFateAction::kMove, {kFileDone, kFailed, kMoveWorked}, {}},
      {"404 of its own, the move failed", move_failed, rejected_after_sent,
       KeptLines(kPostNote +
                     "HTTP/1.1 404 Not Found\nThe file can not be moved to "
                     "/r/: The system cannot find the path.",
                 -1),
       FileFateAction::kKeep, {kBacksOff, kFailed, kMoveFailed},
       {{kWarning, "Refused files can not be moved to /r/: The system cannot "
                   "find the path."}}},
      {"the move fails again", move_failed,
       State{.rejected = true, .move_failing = true, .another_sent = true},
       KeptLines(kPostNote +
                     "HTTP/1.1 404 Not Found\nThe file can not be moved to "
                     "/r/: The system cannot find the path.",
                 -1),
       FileFateAction::kKeep, {kBacksOff, kFailed, kMoveFailed}, {}},
      {"413 first, no rejected folder", too_large, first,
       KeptLines(kPostNote + "HTTP/1.1 413 Too Large", -1),
       FileFateAction::kKeep, {kBacksOff, kFailed}, {}},
      {"413 first, moved", too_large_moved, rejected,
       KeptLines(kPostNote + "HTTP/1.1 413 Too Large", -1, "moved"),
       FileFateAction::kMove, {kFileDone, kFailed, kMoveWorked}, {}},
      {"304 is the file's own, not moved",
       Posted(Answer("HTTP/1.1 304 Not Modified", 304)), rejected,
       KeptLines(kPostNote + "HTTP/1.1 304 Not Modified", -1),
       FileFateAction::kKeep, {kBacksOff, kFailed}, {}},
      // No one's.
      {"broken off by a stop", stopped, first,
       KeptLines(kPostNote +
                     "Socket Error # 10053\r\nSoftware caused connection "
                     "abort.",
                 -1),
       FileFateAction::kKeep, {}, {}},
      {"changed while streamed",
       Posted(PostResult::Failed(PostFailure::kFile,
                                 "File changed while it was being sent")),
       first,
       KeptLines(kPostNote + "File changed while it was being sent", -1),
       FileFateAction::kKeep, {kFailed}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CycleState state = c.state.For();
    Attempt attempt = c.attempt;
    // The cycle calls WantsMove before Settle and records the move in attempt.move. A row with a
    // move result must be one WantsMove asks for, and every other row one it does not.
    if (!attempt.move) {
      // The cycle asks before it settles; these rows say what it found.
      EXPECT_FALSE(WantsMove(attempt, state));
    } else {
      EXPECT_TRUE(WantsMove(attempt, state));
    }
    // Settle does no I/O; it turns the attempt and the state into lines, a fate, flags and events.
    const Settlement settled = Settle(attempt, state);
    EXPECT_EQ(settled.lines, c.lines);
    EXPECT_EQ(settled.fate, c.fate);
    // Flags are collected in enum order, so each row must list its changes in that order too.
    std::vector<Change> changes;
    if (settled.file_done) changes.push_back(kFileDone);
    if (settled.file_backs_off) changes.push_back(kBacksOff);
    if (settled.file_failed) changes.push_back(kFailed);
    if (settled.receiver_worked) changes.push_back(kWorked);
    if (settled.receiver_failed) changes.push_back(kOutage);
    if (settled.move_worked) changes.push_back(kMoveWorked);
    if (settled.move_failed) changes.push_back(kMoveFailed);
    EXPECT_EQ(changes, c.changes);
    // Counts are compared first, with ASSERT, so the loop below never indexes past either list.
    ASSERT_EQ(settled.events.size(), c.events.size());
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(settled.events[i].type, c.events[i].type);
      EXPECT_EQ(settled.events[i].text, c.events[i].text);
    }
    // The step message is what the message line shows.
    if (settled.lines.size() >= 3) {
      EXPECT_EQ(" error message is: " + settled.step_message,
                settled.lines[settled.lines.size() - 2]);
    } else {
      EXPECT_EQ(settled.step_message, "no error for file a.txt");
    }
  }
}

// Deleting a sent file: no error gives no lines. A failed delete gives one line, with the name's
// LF escaped as %0A and no code line.
TEST(SettleTest, AFailedDeleteOfASentFileIsOneLine) {
  EXPECT_EQ(SettleDelete("a.txt", ErrorCode()), Lines{});
  EXPECT_EQ(SettleDelete("a\nb.txt", ErrorCode(32)),
            Lines{" ERROR occured with file a%0Ab.txt, can not erase file"});
}

}  // namespace
}  // namespace morvane
