// A file's attempt and what it comes to. For each file the cycle reads,
// posts and settles: the read and the post leave an Attempt, and Settle
// turns it, with what the cycle remembers between files and ticks, into
// the file's log lines, its fate, the change to the backoffs and any event.
// Settle decides; the cycle carries out. Pure: no I/O, no clock, any thread.
#ifndef MORVANE_UPLOAD_SETTLE_H_
#define MORVANE_UPLOAD_SETTLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_code.h"
#include "base/status.h"
#include "platform/event_log.h"
#include "upload/post_result.h"

namespace morvane {

// A file's steps in order. Before each runs, the step message shows its
// note (StepNote), which the log's message line shows when the file fails.
enum class FileStep {
  kMakeBody,  // "can not create formData"
  kAssign,    // "can not assign file N"
  kOpen,      // "can not reset file N"
  kRead,      // "can not read data from file N"
  kClose,     // "can not close file N"
  kAddField,  // "can not prepare network packet for file N"
  kPost,      // "can not add post data for file N"
  kFinish,    // "can not free formData for file N"
  kDone,      // "no error for file N"
};

std::string StepNote(FileStep step, std::string_view name);

// How one file's turn went.
struct Attempt {
  std::string name;  // as listed
  // kDone: posted and answered with success; otherwise the step that
  // failed.
  FileStep step = FileStep::kMakeBody;
  // A step that failed by its I/O result (the open, the read): the
  // system's code, shown under the note of the step after it. 0: the step
  // failed with `message`, shown after its own note and a LF.
  std::int32_t io_code = 0;
  std::string message;
  // The post's outcome, once the post ran.
  PostResult post;
  // The post was sent and answered with success; a failure after it
  // (kFinish) leaves the file sent all the same.
  bool sent = false;
  // A stop broke the post off: that says nothing about the receiver.
  bool stopped = false;
  // Set once a move to the rejected folder was tried: ok, or the system's
  // text for why it failed.
  std::optional<Status> move;
};

// What the cycle remembers that Settle needs.
struct CycleState {
  bool receiver_failing = false;  // an outage is under way
  std::string url_for_display;    // the URL without user:password@
  // The folder (with its final separator) that the receiver's refused
  // files go to; empty: they stay and back off.
  std::string rejected_path;
  bool move_failing = false;       // the last move there failed
  bool another_file_sent = false;  // a file went out in this cycle
  bool failed_on_its_own = false;  // the file's last failure was its own
};

enum class FileFateAction { kDelete, kKeep, kMove };

struct Settlement {
  // The file's log lines, without time stamps, written together.
  std::vector<std::string> lines;
  // What the step message holds once the file is done.
  std::string step_message;
  // kDelete: the file was sent; kMove: it went to the rejected folder.
  FileFateAction fate = FileFateAction::kKeep;
  // The backoff changes, in this order: the file is done with, or its own
  // backoff doubles, or it just failed (and goes after the others at later
  // cycles); the outage ends or doubles (and the cycle ends); the moves to
  // the rejected folder work again or fail.
  bool file_done = false;
  bool file_backs_off = false;
  bool file_failed = false;
  bool receiver_worked = false;
  bool receiver_failed = false;
  bool move_worked = false;
  bool move_failed = false;
  // The event-log entries, once per change of state.
  struct Event {
    platform::EventType type;
    std::string text;
  };
  std::vector<Event> events;
};

// Whose fault the attempt's failure is, in the cycle as it stands: an
// answer of the receiver's kind counts as the file's own once another file
// went out in the same cycle, or while the file's last failure was its own.
// Only a post's failure is anyone's; a stop's is no one's.
Blame BlameOf(const Attempt& attempt, const CycleState& state);

// Whether the cycle should try to move the file to the rejected folder
// before it settles: a 4xx of the file's own but 408 and 429, with the
// folder set.
bool WantsMove(const Attempt& attempt, const CycleState& state);

Settlement Settle(const Attempt& attempt, const CycleState& state);

// The lines for a sent file whose delete failed (it was changed since it
// was read, or can't be deleted): it stays and is posted again.
std::vector<std::string> SettleDelete(std::string_view name, ErrorCode erased);


// An error message on one line: each CR LF or LF becomes one space.
std::string OneLine(const std::string& message);

}  // namespace morvane

#endif  // MORVANE_UPLOAD_SETTLE_H_
