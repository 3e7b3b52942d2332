// A program a test starts in a process group of its own: the test reads its standard output line by
// line as it comes, and can kill it together with every program it started. One thread uses an
// object at a time.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillbeat::testing {

class ChildProcess {
 public:
  // Starts `program` with `arguments`, standard input empty, standard error shared with the test and
  // every signal at its default action, unblocked;
  // `environment` entries "NAME=VALUE" are added to this process's own (replacing the same names).
  // Throws when the program cannot be started.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {});
  // Kills the group when the program is still running, then waits for it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads lines until one satisfies `wanted` (and gives it), the output ends or `limit` passes.
  [[nodiscard]] std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& wanted,
                                                         std::chrono::milliseconds limit);
  // Reads to the end of the output and waits for the program; its exit code, or -1 when it was ended
  // by a signal or did not end within `limit` (then it is killed).
  int finish(std::chrono::milliseconds limit);
  // SIGKILL to the program and everything in its process group, then waits for the program.
  void kill_group();

  // The signal that ended the program, once it ended (SIGKILL when finish or kill_group ended it); 0
  // when it exited.
  [[nodiscard]] int end_signal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
  // The program's own peak resident memory in KiB (not that of programs it started), once it ended.
  [[nodiscard]] long peak_memory_kib() const { return peak_memory_kib_; }
  // Every line read so far, without line breaks.
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  // Reads what is there within `limit`; false at the end of the output or when the time is up.
  bool read_some(std::chrono::steady_clock::time_point deadline);
  void wait_for_end();

  pid_t pid_ = -1;
  int output_ = -1;
  bool running_ = false;
  int status_ = 0;
  long peak_memory_kib_ = 0;
  std::string pending_;
  std::vector<std::string> lines_;
  std::size_t looked_at_ = 0;
};

}  // namespace quillbeat::testing
