// PostWorkers: the posts of one upload cycle that run at the same time, on
// threads of their own (at most `most`, each started when a post finds no
// idle one), each post on a connection of its own from the client. The
// cycle's thread hands a post over with Start() and takes each finished one
// back with Wait(); reading the files and settling the posts stay with it.
//
// Made, used and destroyed by the cycle's thread. A post is aborted only
// through the client; the destructor waits for the posts under way.
#ifndef MORVANE_UPLOAD_POST_WORKERS_H_
#define MORVANE_UPLOAD_POST_WORKERS_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "upload/http_client.h"
#include "upload/multipart_body.h"
#include "upload/post_result.h"

namespace morvane {

class PostWorkers final {
 public:
  // Posts to `url` through `client` (which must outlive this), at most
  // `most` at a time.
  PostWorkers(HttpClient& client, std::string url, std::size_t most);
  ~PostWorkers();
  PostWorkers(const PostWorkers&) = delete;
  PostWorkers& operator=(const PostWorkers&) = delete;

  // How a post ended.
  struct Done {
    std::size_t id = 0;
    PostResult result;
    bool out_of_memory = false;  // the post ran out of memory
  };

  // Posts `body`, which must stay as it is until the post's Done is taken,
  // as post `id`. At most `most` posts may be under way (started, their
  // Done not yet taken); where no thread can be had at all, the post runs
  // here and now.
  void Start(std::size_t id, const MultipartBody& body);
  // The next post to end, in the order they ended; waits while none has.
  // Only while a post is under way.
  Done Wait();
  // Posts started whose Done was not taken yet.
  std::size_t under_way() const { return under_way_; }

 private:
  struct Job {
    std::size_t id = 0;
    const MultipartBody* body = nullptr;
  };

  // A thread's life: takes posts until the destructor ends it.
  void Work();
  // Posts `job`; the outcome goes to done_.
  void Run(const Job& job);

  HttpClient& client_;
  const std::string url_;
  const std::size_t most_;

  std::mutex mu_;
  std::condition_variable jobs_changed_;
  std::condition_variable done_changed_;
  std::deque<Job> jobs_;
  // Room for `most_` from the start, so that a thread never allocates to
  // hand back a post's outcome.
  std::vector<Done> done_;
  std::size_t idle_ = 0;  // threads waiting for a post
  std::size_t under_way_ = 0;  // the cycle's thread's own
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_POST_WORKERS_H_
