#include "upload/settle.h"

#include "log/log_lines.h"

namespace morvane {
namespace {

// An error message on one line: each CR LF or LF becomes one space.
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

// Whose fault the attempt's failure is; only a post's failure is anyone's
// but the file's turn, and a stop's is no one's.
Blame BlameOf(const Attempt& attempt) {
  if (attempt.step != FileStep::kPost || attempt.stopped) return Blame::kOther;
  return attempt.post.blame();
}

// The step message a failed step leaves: a failed I/O result shows under
// the next step's note, anything else after its own note and a LF.
std::string FailedStepMessage(const Attempt& attempt) {
  if (attempt.io_code != 0) {
    return StepNote(static_cast<FileStep>(static_cast<int>(attempt.step) + 1),
                    attempt.name);
  }
  return StepNote(attempt.step, attempt.name) + "\n" + attempt.message;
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

bool WantsMove(const Attempt& attempt, const CycleState& state) {
  return state.rejected_path_set && BlameOf(attempt) == Blame::kRefused;
}

Settlement Settle(const Attempt& attempt, const CycleState& state) {
  Settlement settled;
  if (attempt.sent) {
    settled.fate = FileFateAction::kDelete;
    settled.file_done = true;
    settled.receiver_worked = true;
    if (state.receiver_failing) {
      settled.event = Settlement::Event{
          platform::EventType::kInformation,
          "Uploads to " + state.url_for_display + " work again"};
    }
  }
  if (attempt.step == FileStep::kDone) {
    settled.step_message = StepNote(FileStep::kDone, attempt.name);
    settled.lines.push_back(SentLine(attempt.name));
    return settled;
  }

  settled.step_message = FailedStepMessage(attempt);
  const std::int32_t code = attempt.io_code != 0 ? attempt.io_code : -1;
  FileFate fate = attempt.sent ? FileFate::kErased : FileFate::kKept;
  switch (BlameOf(attempt)) {
    case Blame::kRefused:
      // A file that could not be moved backs off like any refused one, so
      // a large file is not sent again at every tick.
      if (attempt.move && attempt.move->ok()) {
        fate = FileFate::kMoved;
        settled.fate = FileFateAction::kMove;
        settled.file_done = true;
      } else {
        settled.file_refused = true;
      }
      break;
    case Blame::kReceiver:
      settled.receiver_failed = true;
      if (!state.receiver_failing) {
        settled.event = Settlement::Event{
            platform::EventType::kWarning,
            "Uploads to " + state.url_for_display +
                " are failing: " + OneLine(attempt.post.message)};
      }
      break;
    case Blame::kNone:
    case Blame::kOther:
      break;
  }
  if (attempt.sent) {
    // The lines of the failure after the post come before the sent line's
    // effects; the sent line was written when the answer came.
    settled.lines.push_back(SentLine(attempt.name));
  }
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

std::string UrlForDisplay(const std::string& script) {
  const std::size_t scheme_end = script.find("://");
  if (scheme_end == std::string::npos) return script;
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = script.find_first_of("/\\", authority);
  const std::size_t at = script.find('@', authority);
  if (at == std::string::npos || at >= authority_end) return script;
  return script.substr(0, authority) + script.substr(at + 1);
}

}  // namespace morvane
