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

PostResult Answer(const char* status_line, int status) {
  return PostResult::Answer(status_line, status);
}

TEST(SettleTest, FailedPostsAreSortedByWhoseFaultTheyAre) {
  static const struct {
    PostResult post;
    Blame expected;
  } cases[] = {
      {PostResult::Ok(), Blame::kNone},
      {PostResult::Socket(11001), Blame::kReceiver},
      {PostResult::Socket(10061), Blame::kReceiver},
      {PostResult::Socket(10060), Blame::kReceiver},
      {PostResult::Socket(10054), Blame::kReceiver},
      {PostResult::Socket(10024), Blame::kOther},
      {PostResult::Socket(10049), Blame::kOther},
      {PostResult::Failed(PostFailure::kClosed,
                          "Connection Closed Gracefully."),
       Blame::kReceiver},
      {PostResult::Failed(PostFailure::kReadTimeout, "Read Timeout"),
       Blame::kReceiver},
      {PostResult::Failed(
           PostFailure::kTls,
           "TLS connection to srv:443 failed: certificate has expired"),
       Blame::kReceiver},
      {Answer("HTTP/1.1 502 Bad", 502), Blame::kReceiver},
      {Answer("HTTP/1.1 408 T", 408), Blame::kReceiver},
      {Answer("HTTP/1.1 429 M", 429), Blame::kReceiver},
      {Answer("HTTP/1.1 413 L", 413), Blame::kRefused},
      {Answer("HTTP/1.1 400 B", 400), Blame::kRefused},
      {Answer("HTTP/1.1 302 F", 302), Blame::kOther},
      {Answer("HELLO THERE", -1), Blame::kOther},
      {PostResult::Failed(PostFailure::kBadAnswer, "Undefined situation"),
       Blame::kOther},
      {PostResult::Failed(PostFailure::kUnusableUrl, ""), Blame::kOther},
      {PostResult::Failed(PostFailure::kFile,
                          "File changed while it was being sent"),
       Blame::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.post.blame(), c.expected) << c.post.message;
  }
}

// An attempt that failed at `step` with `message` (or an I/O code).
Attempt Failed(FileStep step, std::string message, std::int32_t io_code = 0) {
  Attempt attempt;
  attempt.name = "a.txt";
  attempt.step = step;
  attempt.message = std::move(message);
  attempt.io_code = io_code;
  return attempt;
}

Attempt Posted(PostResult post) {
  Attempt attempt = Failed(FileStep::kPost, post.message);
  attempt.post = std::move(post);
  return attempt;
}

Attempt Sent() {
  Attempt attempt;
  attempt.name = "a.txt";
  attempt.step = FileStep::kDone;
  attempt.sent = true;
  return attempt;
}

Lines KeptLines(const std::string& message, int code,
                const char* fate = "kept") {
  return {
      std::string(" ERROR occured with file a.txt, file not sent and ") + fate,
      " error message is: " + message,
      " IOResult code is: " + std::to_string(code)};
}

TEST(SettleTest, EveryOutcomeOfAFilesTurnHasItsLinesFateBackoffAndEvent) {
  constexpr char kUrl[] = "http://srv/in";
  enum Change { kNoChange, kFileDone, kFileRefused, kWorked, kFailed };
  struct Case {
    const char* what;
    Attempt attempt;
    bool receiver_failing;
    bool rejected_path_set;
    Lines lines;
    std::string step_message;
    FileFateAction fate;
    std::vector<Change> changes;
    std::optional<Settlement::Event> event;
  };
  Attempt stopped = Posted(PostResult::Socket(10053));
  stopped.stopped = true;
  Attempt moved = Posted(Answer("HTTP/1.1 404 Not Found", 404));
  moved.move = ErrorCode();
  Attempt move_failed = moved;
  move_failed.move = ErrorCode(3);
  Attempt finished_short = Sent();
  finished_short.step = FileStep::kFinish;
  finished_short.message = "Out of memory";
  const std::string refused_note =
      "can not add post data for file a.txt\nHTTP/1.1 404 Not Found";
  const std::string refused_message =
      "can not add post data for file a.txt\nSocket Error # 10061\r\n"
      "Connection refused.";
  const Case cases[] = {
      {"sent",
       Sent(),
       false,
       false,
       {" a.txt"},
       "no error for file a.txt",
       FileFateAction::kDelete,
       {kFileDone, kWorked},
       std::nullopt},
      {"sent after an outage",
       Sent(),
       true,
       false,
       {" a.txt"},
       "no error for file a.txt",
       FileFateAction::kDelete,
       {kFileDone, kWorked},
       Settlement::Event{platform::EventType::kInformation,
                         "Uploads to http://srv/in work again"}},
      {"open failed",
       Failed(FileStep::kOpen, "", 32),
       false,
       false,
       KeptLines("can not read data from file a.txt", 32),
       "can not read data from file a.txt",
       FileFateAction::kKeep,
       {},
       std::nullopt},
      {"read failed",
       Failed(FileStep::kRead, "", 5),
       false,
       false,
       KeptLines("can not close file a.txt", 5),
       "can not close file a.txt",
       FileFateAction::kKeep,
       {},
       std::nullopt},
      {"no memory to read",
       Failed(FileStep::kRead, "Out of memory"),
       false,
       false,
       KeptLines("can not read data from file a.txt\nOut of memory", -1),
       "can not read data from file a.txt\nOut of memory",
       FileFateAction::kKeep,
       {},
       std::nullopt},
      {"strict close failed",
       Failed(FileStep::kClose, "I/O error 103"),
       false,
       false,
       KeptLines("can not close file a.txt\nI/O error 103", -1),
       "can not close file a.txt\nI/O error 103",
       FileFateAction::kKeep,
       {},
       std::nullopt},
      {"no memory for the body",
       Failed(FileStep::kMakeBody, "Out of memory"),
       false,
       false,
       KeptLines("can not create formData\nOut of memory", -1),
       "can not create formData\nOut of memory",
       FileFateAction::kKeep,
       {},
       std::nullopt},
      {"no memory to assign",
       Failed(FileStep::kAssign, "Out of memory"),
       false,
       false,
       KeptLines("can not assign file a.txt\nOut of memory", -1),
       "can not assign file a.txt\nOut of memory",
       FileFateAction::kKeep,
       {},
       std::nullopt},
      {"no memory for the field",
       Failed(FileStep::kAddField, "Out of memory"),
       false,
       false,
       KeptLines("can not prepare network packet for file a.txt\nOut of memory",
                 -1),
       "can not prepare network packet for file a.txt\nOut of memory",
       FileFateAction::kKeep,
       {},
       std::nullopt},
      {"receiver refuses the connection",
       Posted(PostResult::Socket(10061)),
       false,
       false,
       KeptLines(refused_message, -1),
       refused_message,
       FileFateAction::kKeep,
       {kFailed},
       Settlement::Event{platform::EventType::kWarning,
                         "Uploads to http://srv/in are failing: Socket Error "
                         "# 10061 Connection refused."}},
      {"receiver still refusing",
       Posted(PostResult::Socket(10061)),
       true,
       false,
       KeptLines(refused_message, -1),
       refused_message,
       FileFateAction::kKeep,
       {kFailed},
       std::nullopt},
      {"receiver answers 500",
       Posted(Answer("HTTP/1.1 500 Oops", 500)),
       false,
       false,
       KeptLines("can not add post data for file a.txt\nHTTP/1.1 500 Oops", -1),
       "can not add post data for file a.txt\nHTTP/1.1 500 Oops",
       FileFateAction::kKeep,
       {kFailed},
       Settlement::Event{platform::EventType::kWarning,
                         "Uploads to http://srv/in are failing: HTTP/1.1 500 "
                         "Oops"}},
      {"refused, no rejected folder",
       Posted(Answer("HTTP/1.1 404 Not Found", 404)),
       false,
       false,
       KeptLines(refused_note, -1),
       refused_note,
       FileFateAction::kKeep,
       {kFileRefused},
       std::nullopt},
      {"refused and moved",
       moved,
       false,
       true,
       KeptLines(refused_note, -1, "moved"),
       refused_note,
       FileFateAction::kMove,
       {kFileDone},
       std::nullopt},
      {"refused, the move failed",
       move_failed,
       false,
       true,
       KeptLines(refused_note, -1),
       refused_note,
       FileFateAction::kKeep,
       {kFileRefused},
       std::nullopt},
      {"redirected",
       Posted(Answer("HTTP/1.1 302 Found", 302)),
       false,
       true,
       KeptLines("can not add post data for file a.txt\nHTTP/1.1 302 Found",
                 -1),
       "can not add post data for file a.txt\nHTTP/1.1 302 Found",
       FileFateAction::kKeep,
       {},
       std::nullopt},
      {"broken off by a stop",
       stopped,
       false,
       false,
       KeptLines("can not add post data for file a.txt\nSocket Error # "
                 "10053\r\nSoftware caused connection abort.",
                 -1),
       "can not add post data for file a.txt\nSocket Error # 10053\r\n"
       "Software caused connection abort.",
       FileFateAction::kKeep,
       {},
       std::nullopt},
      {"changed while streamed",
       Posted(PostResult::Failed(PostFailure::kFile,
                                 "File changed while it was being sent")),
       false,
       false,
       KeptLines("can not add post data for file a.txt\nFile changed while it "
                 "was being sent",
                 -1),
       "can not add post data for file a.txt\nFile changed while it was being "
       "sent",
       FileFateAction::kKeep,
       {},
       std::nullopt},
      {"short of memory after the post",
       finished_short,
       false,
       false,
       {" a.txt", " ERROR occured with file a.txt, file not sent and erased",
        " error message is: can not free formData for file a.txt\nOut of "
        "memory",
        " IOResult code is: -1"},
       "can not free formData for file a.txt\nOut of memory",
       FileFateAction::kDelete,
       {kFileDone, kWorked},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CycleState state{c.receiver_failing, c.rejected_path_set, kUrl};
    const Settlement settled = Settle(c.attempt, state);
    EXPECT_EQ(settled.lines, c.lines);
    EXPECT_EQ(settled.step_message, c.step_message);
    EXPECT_EQ(settled.fate, c.fate);
    std::vector<Change> changes;
    if (settled.file_done) changes.push_back(kFileDone);
    if (settled.file_refused) changes.push_back(kFileRefused);
    if (settled.receiver_worked) changes.push_back(kWorked);
    if (settled.receiver_failed) changes.push_back(kFailed);
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(settled.event.has_value(), c.event.has_value());
    if (settled.event && c.event) {
      EXPECT_EQ(settled.event->type, c.event->type);
      EXPECT_EQ(settled.event->text, c.event->text);
    }
  }
}

TEST(SettleTest, OnlyARefusedFileWithARejectedFolderAsksForTheMove) {
  const Attempt refused = Posted(Answer("HTTP/1.1 415 Type", 415));
  EXPECT_TRUE(WantsMove(refused, {false, true, "u"}));
  EXPECT_FALSE(WantsMove(refused, {false, false, "u"}));
  EXPECT_FALSE(
      WantsMove(Posted(Answer("HTTP/1.1 503 Busy", 503)), {false, true, "u"}));
  EXPECT_FALSE(WantsMove(Failed(FileStep::kOpen, "", 2), {false, true, "u"}));
  Attempt stopped = refused;
  stopped.stopped = true;
  EXPECT_FALSE(WantsMove(stopped, {false, true, "u"}));
}

TEST(SettleTest, AFailedDeleteOfASentFileIsOneLine) {
  EXPECT_EQ(SettleDelete("a.txt", ErrorCode()), Lines{});
  EXPECT_EQ(SettleDelete("a\nb.txt", ErrorCode(32)),
            Lines{" ERROR occured with file a%0Ab.txt, can not erase file"});
}

TEST(SettleTest, TheUrlIsShownWithoutItsCredentials) {
  static const struct {
    const char* script;
    const char* shown;
  } cases[] = {
      {"http://user:secret@srv/in", "http://srv/in"},
      {"https://srv/in?x=a@b", "https://srv/in?x=a@b"},
      {"http://srv/in", "http://srv/in"},
      {"recv.php", "recv.php"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UrlForDisplay(c.script), c.shown) << c.script;
  }
}

}  // namespace
}  // namespace morvane
