/*
 * Runs submitted jobs on a fixed set of threads that take them from one shared queue, oldest
 * first.
 */
#include "lib/job_pool.h"

#include <utility>

namespace quillbeat {

JobPool::JobPool(std::size_t workers) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

JobPool::~JobPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  workers_.clear();  // joins
}

void JobPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void JobPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping alone does not end a worker: jobs already queued are still run before the
      // destructor's join returns.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without the lock, so other workers and submit are not held up.
    job();
  }
}

}  // namespace quillbeat
