// RetryPolicy: what the upload cycle remembers between ticks about failing
// posts. A receiver that fails makes whole cycles back off; a file whose
// failure is its own backs off on its own; files that failed go after the
// others. Memory only: a restart tries every file again.
//
// Used by the cycle's thread only, apart from Reset(), which comes at a
// start while no cycle runs.
#ifndef MORVANE_UPLOAD_RETRY_POLICY_H_
#define MORVANE_UPLOAD_RETRY_POLICY_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace morvane {

class RetryPolicy final {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  // Longest wait between cycles while the receiver fails (unless the timer
  // period is longer), and between tries of one refused file.
  static constexpr std::chrono::seconds kLongestOutageWait{300};
  static constexpr std::chrono::seconds kLongestRefusalWait{3600};

  // Forgets everything; the timer period is where every wait starts.
  void Reset(std::chrono::milliseconds timer_period);

  // Whether a tick at `now` runs a cycle.
  bool CycleDue(TimePoint now) const;
  // The receiver failed in the cycle that began at `began`: the next cycle
  // waits twice as long as the last wait did. True for the first failure
  // after a success or the start.
  bool ReceiverFailed(TimePoint began);
  // A post succeeded. True when that ends a run of receiver failures.
  bool ReceiverWorked();
  bool receiver_failing() const { return receiver_failing_; }

  // Whether the file `name` is tried in the cycle that began at `now`.
  bool FileDue(const std::string& name, TimePoint now) const;
  // The file failed on its own at `when` (when its answer came): it waits
  // twice as long as the last time, from twice the period up to an hour.
  void FileRefused(const std::string& name, TimePoint when);
  // Whether the file's last failure was its own; so until it succeeds.
  bool FailedOnItsOwn(const std::string& name) const {
    return refused_.contains(name);
  }
  // The file failed at `when`, whoever's fault it was.
  void FileFailed(const std::string& name, TimePoint when);
  // The file is done with (sent or moved): nothing is kept about it.
  void FileDone(const std::string& name);
  // Drops what is kept about files that a whole listing no longer showed.
  void KeepOnly(const std::set<std::string>& listed);
  // `names` in the order a cycle takes them: the files that have not
  // failed as listed, then those that failed, the least recently failed
  // first, so that no file the receiver can't take holds the others back.
  std::vector<std::string> Order(std::vector<std::string> names) const;

 private:
  // A tick may come a little before a due time that was reckoned from the
  // previous cycle's start; half a period of slack keeps it from being
  // skipped for so little.
  bool Reached(TimePoint due, TimePoint now) const {
    return now + period_ / 2 > due;
  }

  Duration period_ = std::chrono::seconds(5);
  bool receiver_failing_ = false;
  Duration outage_wait_{0};
  TimePoint next_cycle_{};

  struct Refusal {
    Duration wait{0};
    TimePoint due{};
  };
  std::map<std::string, Refusal> refused_;
  std::map<std::string, TimePoint> failed_;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_RETRY_POLICY_H_
