// The tests' HostChannel: lib/commands/queue_channel.h's queue, run by the test, with every event recorded in
// the order it was sent.
#pragma once

#include "lib/commands/queue_channel.h"

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillbeat::testing {

class TestChannel final : public QueueChannel {
 public:
  struct Event {
    std::string name;
    OrderedJson payload;
  };

  TestChannel()
      : QueueChannel([this](std::string event, OrderedJson payload) {
          std::lock_guard lock(mutex_);
          events_.push_back({std::move(event), std::move(payload)});
        }) {}

  // Runs posted tasks on the calling thread until `done` holds; false after `limit` without it.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return QueueChannel::run_until(done, limit);
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace quillbeat::testing
