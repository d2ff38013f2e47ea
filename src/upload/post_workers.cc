/*
 * Runs each post handed over by Start on a worker thread. A new thread is made only while queued
 * jobs outnumber idle threads, up to most_. Workers loop in Work, taking jobs from jobs_ under
 * mu_. Run posts each job and queues its Done, and Wait returns these in the order the posts
 * finished.
 */
#include "upload/post_workers.h"

#include <new>
#include <system_error>
#include <utility>

namespace morvane {

PostWorkers::PostWorkers(HttpClient& client, std::string url,
                         std::size_t most)
    : client_(client), url_(std::move(url)), most_(most > 0 ? most : 1) {
  done_.reserve(most_);
  threads_.reserve(most_);
}

PostWorkers::~PostWorkers() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Queued jobs are dropped, and closing_ wakes the idle workers, which return once the queue is
    // empty; so the joins wait only for posts already running.
    closing_ = true;
    // Not yet taken by a thread: never started, so nothing to wait for.
    jobs_.clear();
  }
  jobs_changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void PostWorkers::Start(std::size_t id, const MultipartBody& body) {
  bool another_thread;
  {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(Job{id, &body});
    // A thread is added only when the queued jobs exceed the idle threads that could take them;
    // e.g. 2 queued, 1 idle and 1 of 3 threads made gives a second thread.
    another_thread = jobs_.size() > idle_ && threads_.size() < most_;
  }
  ++under_way_;
  if (another_thread) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // The threads there are take the post in turn; with none at all, it
      // runs on this thread.
      if (threads_.empty()) {
        Job job;
        {
          std::lock_guard<std::mutex> lock(mu_);
          job = jobs_.front();
          jobs_.pop_front();
        }
        Run(job);
        return;
      }
    }
  }
  jobs_changed_.notify_one();
}

PostWorkers::Done PostWorkers::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  done_changed_.wait(lock, [this] { return !done_.empty(); });
  Done done = std::move(done_.front());
  done_.erase(done_.begin());
  --under_way_;
  return done;
}

void PostWorkers::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_;
    jobs_changed_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;
    const Job job = jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    Run(job);
    lock.lock();
  }
}

void PostWorkers::Run(const Job& job) {
  Done done;
  done.id = job.id;
  try {
    done.result = client_.Post(url_, *job.body);
  } catch (const std::bad_alloc&) {
    done.out_of_memory = true;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    done_.push_back(std::move(done));
  }
  done_changed_.notify_one();
}

}  // namespace morvane
