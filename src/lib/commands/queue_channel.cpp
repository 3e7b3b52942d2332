/*
 * Hands posted tasks to the thread in run_until and sends events straight to the sink on the
 * sender's thread, under separate locks so that a slow sink does not hold up posting.
 */
#include "lib/commands/queue_channel.h"

#include <utility>

namespace quillbeat {

void QueueChannel::post_to_main(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_all();
}

void QueueChannel::emit(std::string event, OrderedJson payload) {
  std::lock_guard lock(events_mutex_);
  events_(std::move(event), std::move(payload));
}

bool QueueChannel::run_until(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  const auto waiting = [this] { return !tasks_.empty(); };
  while (!done()) {
    std::function<void()> task;
    {
      std::unique_lock lock(tasks_mutex_);
      // Tasks already queued still run after the deadline; false needs an empty queue.
      if (!limit) {
        ready_.wait(lock, waiting);
      } else if (!ready_.wait_until(lock, deadline, waiting)) {
        return false;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run unlocked, so a task may post another.
    task();
  }
  return true;
}

}  // namespace quillbeat
