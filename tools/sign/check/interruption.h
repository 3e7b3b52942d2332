// Ctrl-C, a closed terminal or a termination request while the check runs. From construction the
// signals SIGINT, SIGTERM and SIGHUP are held in this thread and in every thread started later (so
// make it before any other thread), and one thread of its own waits for them. Until hold() is called
// a signal ends the program at once with status 128 + the signal, as if it were not caught: there is
// nothing to clear up yet. After hold() the first signal only makes requested() true, so the check
// can end its downloads and image checks and remove its folder; a second one ends the program at once.
#pragma once

#include <signal.h>

#include <atomic>
#include <thread>

namespace quillbeat::sign {

class Interruption {
 public:
  Interruption();
  // Stops waiting and lets this thread take the signals again.
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  void hold() { holding_ = true; }
  [[nodiscard]] bool requested() const { return signal_ != 0; }
  // The exit status a program ended by the signal that arrived reports: 128 + its number.
  [[nodiscard]] int exit_status() const { return 128 + signal_; }

 private:
  void wait();

  sigset_t signals_{};
  sigset_t before_{};
  std::atomic<bool> holding_{false};
  std::atomic<int> signal_{0};
  std::atomic<bool> stopping_{false};
  std::jthread waiter_;
};

}  // namespace quillbeat::sign
