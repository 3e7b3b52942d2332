// A HostChannel without a window: tasks posted to "the main thread" wait in a queue until the thread
// that calls run_until runs them, and each event goes to the sink given at the start, one at a time in
// the order sent. quillbeat-cli writes its events to the terminal through one; tests record them.
// post_to_main and emit are safe from any thread; one thread calls run_until.
#pragma once

#include "lib/host/host_channel.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quillbeat {

class QueueChannel : public HostChannel {
 public:
  using EventSink = std::function<void(std::string event, OrderedJson payload)>;

  explicit QueueChannel(EventSink events) : events_(std::move(events)) {}

  void post_to_main(std::function<void()> task) override;
  void emit(std::string event, OrderedJson payload) override;

  // Runs posted tasks on the calling thread until `done` holds; false when `limit` passes first (no
  // limit: it waits as long as it takes).
  bool run_until(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> limit = std::nullopt);

 private:
  EventSink events_;
  std::mutex events_mutex_;
  std::mutex tasks_mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace quillbeat
