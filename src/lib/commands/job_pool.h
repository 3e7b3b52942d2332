// A pool of worker threads for the blocking jobs of page calls. No thread exists before the first
// job: a worker is started when a job arrives and no started worker is free, up to `workers`; started
// workers stay for the pool's life. submit() is safe from any thread; jobs start in the order they were
// submitted, several at once. The destructor lets running and queued jobs finish, then joins the workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillbeat {

class JobPool {
 public:
  explicit JobPool(std::size_t workers);
  ~JobPool();

  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // Queues a job. A job must not throw; the command handler wraps each one.
  void submit(std::function<void()> job);

 private:
  void work();

  const std::size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;  // started workers waiting for a job
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

}  // namespace quillbeat
