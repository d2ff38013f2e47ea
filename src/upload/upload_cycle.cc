#include "upload/upload_cycle.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "platform/spool_files.h"
#include "platform/system_error.h"
#include "upload/multipart_body.h"
#include "upload/post_workers.h"
#include "upload/rejected_folder.h"
#include "upload/spool_pipeline.h"
#include "upload/url.h"

namespace morvane {
namespace {

// Resets Busy however the cycle ends, so that an error escaping one cycle
// never stops all later ones.
class BusyGuard {
 public:
  explicit BusyGuard(std::atomic<bool>& busy) : busy_(busy) {}
  ~BusyGuard() { busy_ = false; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  std::atomic<bool>& busy_;
};

}  // namespace

void UploadCycle::Arm() {
  std::lock_guard<std::mutex> lock(mu_);
  stop_requested_ = false;
  busy_ = false;
  reset_pending_ = true;
  client_.Arm();
}

void UploadCycle::Configure(const Configuration& config,
                            std::chrono::milliseconds timer_period) {
  std::lock_guard<std::mutex> lock(mu_);
  pending_ = Settings{config, timer_period};
  ++pending_generation_;
}

void UploadCycle::TakeSettings() {
  bool reset = false;
  const std::string ca_file = settings_.config.ca_file;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (taken_generation_ == pending_generation_ && !reset_pending_) return;
    settings_ = pending_;
    taken_generation_ = pending_generation_;
    reset = std::exchange(reset_pending_, false);
  }
  if (reset) {
    retry_.Reset(settings_.timer_period);
    move_failing_ = false;
  }
  rejected_path_ = CheckRejectedFolder(settings_.config.rejected_path,
                                       settings_.config.spool_path)
                       .path;
  // A new TLS context forgets the sessions that later posts would resume.
  if (reset || settings_.config.ca_file != ca_file) {
    client_.UseCaFile(settings_.config.ca_file);
  }
  client_.SetTimeout(settings_.config.timeout_seconds);
  client_.UseProxy(settings_.config.proxy);
  client_.SetKeepAlive(settings_.config.keep_alive);
  client_.SetConnections(settings_.config.connections);
}

bool UploadCycle::StopRequested() {
  std::lock_guard<std::mutex> lock(mu_);
  return stop_requested_;
}

std::string UploadCycle::StepMessage() const {
  std::lock_guard<std::mutex> lock(step_mu_);
  return step_message_;
}

void UploadCycle::SetStep(std::string note) {
  std::lock_guard<std::mutex> lock(step_mu_);
  step_message_ = std::move(note);
}

void UploadCycle::Run() {
  if (busy_.exchange(true)) return;
  BusyGuard guard(busy_);
  if (StopRequested()) return;
  TakeSettings();
  // Ticks while a failing receiver's backoff lasts do nothing at all.
  cycle_began_ = steady_now_();
  if (!retry_.CycleDue(cycle_began_)) return;
  SetStep("can not perform FindFirst func");
  const std::string& spool_path = settings_.config.spool_path;
  Result<std::vector<std::string>> listed =
      platform::ListSpoolFiles(spool_path + "*.txt");
  if (!listed.ok() || listed->empty()) return;
  std::vector<std::string> due;
  for (const std::string& name : listed.value()) {
    if (retry_.FileDue(name, cycle_began_)) due.push_back(name);
  }
  std::vector<std::string> ordered = retry_.Order(std::move(due));
  file_sent_in_cycle_ = false;
  receiver_failed_in_cycle_ = false;
  SpoolPipeline pipeline(
      spool_path, std::deque<std::string>(ordered.begin(), ordered.end()),
      largest_held_file_,
      [this] { return StopRequested(); },
      [this](const std::string& name, ErrorCode erased) {
        log_.WriteLines(SettleDelete(name, erased));
      });
  const std::size_t connections =
      static_cast<std::size_t>(std::max(1, settings_.config.connections));
  const bool whole_listing = connections > 1
                                 ? PostInParallel(pipeline, connections)
                                 : PostOneByOne(pipeline);
  if (whole_listing) {
    retry_.KeepOnly(std::set<std::string>(listed->begin(), listed->end()));
  }
  // A receiver that fails is not tried again before its backoff ends.
  if (settings_.timer_period > kLongestIdleConnection ||
      retry_.receiver_failing()) {
    client_.Disconnect();
  }
}

bool UploadCycle::PostOneByOne(SpoolPipeline& pipeline) {
  bool whole_listing = true;
  std::string name;
  while (pipeline.Next(&name)) {
    if (!BeginFile()) {
      whole_listing = false;
      break;
    }
    bool receiver_worked;
    try {
      receiver_worked = TakeFile(pipeline, name);
    } catch (...) {
      pipeline.DropReadAhead();
      pipeline.FinishDelete();
      EndFile();
      throw;
    }
    // A sent file stays in hand until its delete, which the next file's
    // post overlaps.
    if (!pipeline.HoldsSentFile()) EndFile();
    // The files after it would only fail the same way, each a connection
    // attempt and three lines.
    if (!receiver_worked) {
      whole_listing = false;
      break;
    }
  }
  pipeline.DropReadAhead();
  if (pipeline.FinishDelete()) EndFile();
  return whole_listing;
}

struct UploadCycle::Parallel {
  struct InFlight {
    Attempt attempt;
    std::unique_ptr<MultipartBody> body;
    std::unique_ptr<SpoolPipeline::InHand> file;
  };

  explicit Parallel(std::size_t connections) : connections(connections) {}

  const std::size_t connections;
  std::map<std::size_t, InFlight> in_flight;
  std::size_t slots = 1;  // how many posts may be under way now
  bool starting = true;   // whether further files may start
  bool whole_listing = true;
  std::size_t next_id = 0;
};

// Each file is read here and its post handed to a worker; while posts are
// under way this thread settles the ones that end, deletes their files and
// reads the next. Memory: at most `connections` bodies at once, each a
// file of up to largest_held_file_ or a streamed one's buffers.
bool UploadCycle::PostInParallel(SpoolPipeline& pipeline,
                                 std::size_t connections) {
  // Declared first: the posts end before their bodies go.
  Parallel parallel(connections);
  PostWorkers workers(client_, settings_.config.script_url, connections);
  // While the receiver fails, one post at a time, as at one connection,
  // until one gets through.
  parallel.slots = retry_.receiver_failing() ? 1 : connections;
  try {
    for (;;) {
      StartPosts(pipeline, workers, parallel);
      if (parallel.in_flight.empty()) break;
      PostWorkers::Done done = workers.Wait();
      EndPost(pipeline, parallel, done.id, std::move(done.result),
              done.out_of_memory);
    }
  } catch (...) {
    // Only for lack of memory: the posts under way end first, and their
    // files stay for the next cycle.
    while (workers.under_way() > 0) workers.Wait();
    pipeline.FinishDelete();
    EndFile();
    throw;
  }
  return parallel.whole_listing;
}

void UploadCycle::StartPosts(SpoolPipeline& pipeline, PostWorkers& workers,
                             Parallel& parallel) {
  std::string name;
  while (parallel.starting && parallel.in_flight.size() < parallel.slots) {
    if (!pipeline.Next(&name)) {
      parallel.starting = false;
    } else if (!BeginFile()) {
      parallel.starting = false;
      parallel.whole_listing = false;
    } else {
      std::unique_ptr<MultipartBody> body;
      Attempt attempt = Prepare(pipeline, name, &body);
      if (attempt.step != FileStep::kPost) {
        SettleInParallel(pipeline, parallel, attempt);
        if (parallel.in_flight.empty()) EndFile();
        continue;
      }
      const std::size_t id = parallel.next_id++;
      Parallel::InFlight& post = parallel.in_flight[id];
      post.attempt = std::move(attempt);
      post.body = std::move(body);
      post.file = pipeline.Detach();
      workers.Start(id, *post.body);
    }
  }
}

void UploadCycle::EndPost(SpoolPipeline& pipeline, Parallel& parallel,
                          std::size_t id, PostResult result,
                          bool out_of_memory) {
  auto found = parallel.in_flight.find(id);
  Parallel::InFlight post = std::move(found->second);
  parallel.in_flight.erase(found);
  pipeline.Attach(std::move(post.file));
  if (out_of_memory) {
    post.attempt.io_code = 0;
    post.attempt.message = kOutOfMemoryMessage;
  } else {
    Posted(post.attempt, std::move(result));
  }
  SettleInParallel(pipeline, parallel, post.attempt);
  if (parallel.in_flight.empty()) EndFile();
}

void UploadCycle::SettleInParallel(SpoolPipeline& pipeline, Parallel& parallel,
                                   Attempt& attempt) {
  const bool receiver_worked = SettleFile(pipeline, attempt);
  pipeline.FinishDelete();
  if (attempt.sent) parallel.slots = parallel.connections;
  if (!receiver_worked) {
    // The posts under way end and are settled; no further file starts.
    parallel.starting = false;
    parallel.whole_listing = false;
  }
}

bool UploadCycle::TakeFile(SpoolPipeline& pipeline, const std::string& name) {
  std::unique_ptr<MultipartBody> body;
  Attempt attempt = Prepare(pipeline, name, &body);
  if (attempt.step == FileStep::kPost) {
    try {
      // The previous file's delete and the next file's read overlap the
      // receiver's work.
      Posted(attempt,
             client_.Post(settings_.config.script_url, *body,
                          [&pipeline] { pipeline.WhileReceiverWorks(); }));
    } catch (const std::bad_alloc&) {
      attempt.io_code = 0;
      attempt.message = kOutOfMemoryMessage;
    }
  }
  return SettleFile(pipeline, attempt);
}

Attempt UploadCycle::Prepare(SpoolPipeline& pipeline, const std::string& name,
                             std::unique_ptr<MultipartBody>* body) {
  Attempt attempt;
  attempt.name = name;
  try {
    *body = std::make_unique<MultipartBody>(clock_);
    attempt.step = FileStep::kAssign;
    FileText text = pipeline.Read(**body);
    if (!text.ok()) {
      attempt.step = text.step;
      attempt.io_code = text.io_code;
      attempt.message = std::move(text.message);
      return attempt;
    }
    attempt.step = FileStep::kAddField;
    if (text.streamed != nullptr) {
      (*body)->AddStreamedField(name, text.streamed->Boundary(),
                                *text.streamed);
    } else {
      (*body)->AddField(name, std::move(text.content));
    }
    attempt.step = FileStep::kPost;
  } catch (const std::bad_alloc&) {
    attempt.io_code = 0;
    attempt.message = kOutOfMemoryMessage;
  }
  return attempt;
}

void UploadCycle::Posted(Attempt& attempt, PostResult post) {
  attempt.post = std::move(post);
  if (!attempt.post.ok()) {
    attempt.message = attempt.post.message;
    // A post that a stop broke off says nothing about the receiver.
    attempt.stopped = StopRequested();
    return;
  }
  attempt.sent = true;
  attempt.step = FileStep::kDone;
}

bool UploadCycle::SettleFile(SpoolPipeline& pipeline, Attempt& attempt) {
  const std::string& name = attempt.name;
  if (!attempt.sent) pipeline.NotSent();
  // Where the post never sent its request, the previous file's delete
  // comes before any line of this one.
  pipeline.FinishDelete();
  CycleState state;
  state.receiver_failing = retry_.receiver_failing();
  state.url_for_display = UrlForDisplay(settings_.config.script_url);
  state.rejected_path = rejected_path_;
  state.move_failing = move_failing_;
  state.another_file_sent = file_sent_in_cycle_;
  state.failed_on_its_own = retry_.FailedOnItsOwn(name);
  if (WantsMove(attempt, state)) attempt.move = MoveRejected(name);
  Settlement settled;
  try {
    settled = Settle(attempt, state);
  } catch (const std::bad_alloc&) {
    if (!attempt.sent) throw;
    // Sent all the same: only the lines after the post are short of room.
    attempt.step = FileStep::kFinish;
    attempt.message = kOutOfMemoryMessage;
    settled = Settle(attempt, state);
  }
  // Only a file whose post succeeded is deleted, after this one's lines.
  CarryOut(attempt, settled);
  if (attempt.sent) pipeline.Sent();
  if (settled.receiver_failed) pipeline.DropReadAhead();
  return !settled.receiver_failed;
}

void UploadCycle::CarryOut(const Attempt& attempt, const Settlement& settled) {
  SetStep(settled.step_message);
  log_.WriteLines(settled.lines);
  // A file's own backoff runs from its answer, not from the cycle's start.
  const RetryPolicy::TimePoint now = steady_now_();
  if (settled.file_done) retry_.FileDone(attempt.name);
  if (settled.file_backs_off) retry_.FileRefused(attempt.name, now);
  if (settled.file_failed) retry_.FileFailed(attempt.name, now);
  if (settled.receiver_worked) retry_.ReceiverWorked();
  // Posts that fail together fail once: the wait doubles once a cycle.
  if (settled.receiver_failed &&
      !(receiver_failed_in_cycle_ && retry_.receiver_failing())) {
    retry_.ReceiverFailed(cycle_began_);
    receiver_failed_in_cycle_ = true;
  }
  if (attempt.sent) file_sent_in_cycle_ = true;
  if (settled.move_worked) move_failing_ = false;
  if (settled.move_failed) move_failing_ = true;
  if (on_event_) {
    for (const Settlement::Event& event : settled.events) {
      on_event_(event.type, event.text);
    }
  }
}

Status UploadCycle::MoveRejected(const std::string& name) {
  // A name that stays taken this often means something else is wrong;
  // the file then stays where it is.
  constexpr int kMostSuffixes = 1000;
  const std::string from = settings_.config.spool_path + name;
  ErrorCode moved;
  for (int suffix = 0; suffix <= kMostSuffixes; ++suffix) {
    std::string to = rejected_path_ + name;
    if (suffix > 0) to += "." + std::to_string(suffix);
    moved = platform::MoveSpoolFile(from, to);
    if (moved.code() != platform::kErrorAlreadyExists) break;
  }
  if (moved.ok()) return {};
  return Status::Failure(platform::SystemErrorText(moved.code()), moved.code());
}

bool UploadCycle::BeginFile() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stop_requested_) return false;
  in_file_ = true;
  return true;
}

void UploadCycle::EndFile() {
  std::lock_guard<std::mutex> lock(mu_);
  in_file_ = false;
  file_done_.notify_all();
}

void UploadCycle::RequestStop() {
  std::unique_lock<std::mutex> lock(mu_);
  stop_requested_ = true;
  // Every post in flight ends at once. The client stays aborted until the
  // next start, so a post that begins after this line fails at once as
  // well; one abort is enough.
  client_.Abort();
  file_done_.wait(lock, [this] { return !in_file_; });
}

}  // namespace morvane
