#include "upload/settle.h"

#include "log/log_lines.h"

namespace morvane {
namespace {

// The step message a failed step leaves: a failed I/O result shows under
// the next step's note, anything else after its own note and a LF. The
// name's CR and LF are escaped, as in every log line.
std::string FailedStepMessage(const Attempt& attempt) {
  const std::string name = EscapedName(attempt.name);
  if (attempt.io_code != 0) {
    return StepNote(static_cast<FileStep>(static_cast<int>(attempt.step) + 1),
                    name);
  }
  return StepNote(attempt.step, name) + "\n" + attempt.message;
}

// "Uploads to <URL> are failing: <message>", where a redirect points and
// which proxy the post went through.
std::string FailingText(const PostResult& post, const CycleState& state) {
  std::string text =
      "Uploads to " + state.url_for_display + " are failing: " +
      OneLine(post.message);
  if (post.IsRedirect() && !post.location.empty()) {
    text += " (the receiver points to " + OneLine(post.location) + ")";
  }
  // A refused tunnel names its proxy already.
  if (!post.via.empty() && post.failure != PostFailure::kProxyRefused) {
    text += " (through proxy " + post.via + ")";
  }
  return text;
}

// A receiver's answer that no other post would get either: the receiver
// went on answering, but this file the cycle must leave behind.
void SettleReceiverFailure(const Attempt& attempt, const CycleState& state,
                           Settlement& settled) {
  settled.receiver_failed = true;
  settled.file_failed = true;
  if (!state.receiver_failing) {
    settled.events.push_back(
        {platform::EventType::kWarning, FailingText(attempt.post, state)});
  }
}

// The file's own failure: it backs off, or goes to the rejected folder.
void SettleOwnFailure(const Attempt& attempt, const CycleState& state,
                      Settlement& settled, FileFate& fate) {
  settled.file_failed = true;
  if (!attempt.move) {
    settled.file_backs_off = true;
    return;
  }
  if (attempt.move->ok()) {
    fate = FileFate::kMoved;
    settled.fate = FileFateAction::kMove;
    settled.file_done = true;
    settled.move_worked = true;
    return;
  }
  // A file that could not be moved backs off like any refused one, so a
  // large file is not sent again at every tick.
  settled.file_backs_off = true;
  settled.move_failed = true;
  settled.step_message += "\nThe file can not be moved to " +
                          state.rejected_path + ": " + attempt.move->message();
  if (!state.move_failing) {
    settled.events.push_back({platform::EventType::kWarning,
                              "Refused files can not be moved to " +
                                  state.rejected_path + ": " +
                                  OneLine(attempt.move->message())});
  }
}

}  // namespace

std::string StepNote(FileStep step, std::string_view name) {
  const std::string file(name);
  switch (step) {
    case FileStep::kMakeBody:
      return "can not create formData";
    case FileStep::kAssign:
      return "can not assign file " + file;
    case FileStep::kOpen:
      return "can not reset file " + file;
    case FileStep::kRead:
      return "can not read data from file " + file;
    case FileStep::kClose:
      return "can not close file " + file;
    case FileStep::kAddField:
      return "can not prepare network packet for file " + file;
    case FileStep::kPost:
      return "can not add post data for file " + file;
    case FileStep::kFinish:
      return "can not free formData for file " + file;
    case FileStep::kDone:
      break;
  }
  return "no error for file " + file;
}

Blame BlameOf(const Attempt& attempt, const CycleState& state) {
  if (attempt.step != FileStep::kPost || attempt.stopped) return Blame::kNoOne;
  const Blame blame = attempt.post.blame();
  if (blame == Blame::kReceiver && attempt.post.CouldBeTheFiles() &&
      (state.another_file_sent || state.failed_on_its_own)) {
    return Blame::kFile;
  }
  return blame;
}

bool WantsMove(const Attempt& attempt, const CycleState& state) {
  const int status = attempt.post.status;
  return !state.rejected_path.empty() &&
         BlameOf(attempt, state) == Blame::kFile &&
         attempt.post.failure == PostFailure::kAnswer && status >= 400 &&
         status <= 499 && status != 408 && status != 429;
}

Settlement Settle(const Attempt& attempt, const CycleState& state) {
  Settlement settled;
  if (attempt.sent) {
    settled.fate = FileFateAction::kDelete;
    settled.file_done = true;
    settled.receiver_worked = true;
    if (state.receiver_failing) {
      settled.events.push_back(
          {platform::EventType::kInformation,
           "Uploads to " + state.url_for_display + " work again"});
    }
  }
  if (attempt.step == FileStep::kDone) {
    settled.step_message =
        StepNote(FileStep::kDone, EscapedName(attempt.name));
    settled.lines.push_back(SentLine(attempt.name));
    return settled;
  }

  settled.step_message = FailedStepMessage(attempt);
  FileFate fate = attempt.sent ? FileFate::kErased : FileFate::kKept;
  switch (BlameOf(attempt, state)) {
    case Blame::kReceiver:
      SettleReceiverFailure(attempt, state, settled);
      break;
    case Blame::kFile:
      SettleOwnFailure(attempt, state, settled, fate);
      break;
    case Blame::kNone:
    case Blame::kNoOne:
      // Tried again at the next cycle, after the files that did not fail;
      // a stop says nothing about the file.
      settled.file_failed = !attempt.sent && !attempt.stopped;
      break;
  }
  if (attempt.sent) {
    // The failure came after the post: the file was sent all the same.
    settled.lines.push_back(SentLine(attempt.name));
  }
  const std::int32_t code = attempt.io_code != 0 ? attempt.io_code : -1;
  for (std::string& line :
       ErrorLines(attempt.name, settled.step_message, code, fate)) {
    settled.lines.push_back(std::move(line));
  }
  return settled;
}

std::vector<std::string> SettleDelete(std::string_view name, ErrorCode erased) {
  if (erased.ok()) return {};
  return {EraseFailureLine(name)};
}

std::string OneLine(const std::string& message) {
  std::string line;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r' && i + 1 < message.size() &&
        message[i + 1] == '\n') {
      continue;
    }
    line.push_back(message[i] == '\n' ? ' ' : message[i]);
  }
  return line;
}

}  // namespace morvane
