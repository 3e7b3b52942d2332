// A HostChannel for tests: tasks posted "to the main thread" wait in a queue until the test runs them,
// and events are recorded in the order they were sent.
#pragma once

#include "lib/host_channel.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillbeat::testing {

class TestChannel final : public HostChannel {
 public:
  struct Event {
    std::string name;
    OrderedJson payload;
  };

  void post_to_main(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_all();
  }

  void emit(std::string event, OrderedJson payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::move(event), std::move(payload)});
  }

  // Runs posted tasks on the calling thread until `done` holds; false after `limit` without it.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<Event> events_;
};

}  // namespace quillbeat::testing
