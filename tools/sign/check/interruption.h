// Ctrl-C, a closed terminal or a termination request while the check runs. From construction the
// signals SIGINT, SIGTERM and SIGHUP are held in this thread and in every thread started later (so
// make it before any other thread), and one thread of its own waits for them. Until hold() is called
// a signal ends the program at once, by that very signal, as if it were not caught (there is nothing
// to clear up yet), so the program ends the same way whenever the signal comes, even before this
// object exists. After hold() the first signal only makes requested() true, so the check can stop its
// downloads and image checks, remove its folder and then end(); a second one removes the check's
// folder (make_folder) and ends the program at once by the signal.
#pragma once

#include <signal.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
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

  // Makes a new private folder in `parent` named `prefix` and six characters
  // (os::create_unique_private_directory), which a second signal removes before it ends the program.
  // No signal can come between its making and its being known.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> make_folder(const std::filesystem::path& parent,
                                                                              std::string_view prefix);

  // Ends the program by the signal that arrived, once requested(): its parent sees it ended by that
  // signal, and a shell reports 128 + its number.
  [[noreturn]] void end() const;

 private:
  void wait();

  sigset_t signals_{};
  sigset_t before_{};
  std::atomic<bool> holding_{false};
  std::atomic<int> signal_{0};
  std::atomic<bool> stopping_{false};
  std::mutex folder_mutex_;
  std::filesystem::path folder_;  // under folder_mutex_
  std::jthread waiter_;
};

}  // namespace quillbeat::sign
