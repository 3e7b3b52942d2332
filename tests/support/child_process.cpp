/*
 * Starts a program with its standard output on a pipe and turns what arrives into lines a test can
 * wait for. The constructor spawns it as the leader of a new process group; wait_for_line and
 * finish both pull data through read_some, which cuts complete lines out of the pending text. End
 * of output closes the pipe and sets its descriptor to -1, which finish takes as the sign to
 * collect the exit status. Every path that collects the program goes through wait_for_end, which
 * clears the running flag, so the destructor kills only what has not been waited for.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace quillbeat::testing {

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
  std::vector<std::string> variables = environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string existing = *entry;
    // The name keeps its "=", so an added "PATH=/x" replaces "PATH=/bin" but leaves "PATHS=/y"
    // alone.
    const std::string name = existing.substr(0, existing.find('=') + 1);
    bool replaced = false;
    for (const std::string& added : environment) replaced = replaced || added.starts_with(name);
    if (!replaced) variables.push_back(existing);
  }
  // The pointers are taken only once the strings are complete, because a later push_back could
  // move them.
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string name = program.string();
  std::vector<std::string> args = arguments;
  std::vector<char*> argv = {name.data()};
  for (std::string& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::array<int, 2> pipe{};
  // Close-on-exec keeps both pipe ends out of the program; the dup2 copy on its standard output
  // does not inherit the flag.
  if (::pipe2(pipe.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 means a new group numbered like the program's own pid, which is why kill_group can
  // signal -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  // Every signal at its default action and none blocked, whatever the test was started with (a shell
  // starts a command in the background with SIGINT ignored), so a test's signals reach the program.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int spawned = posix_spawn(&pid_, name.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe[1]);
  // posix_spawn returns the error number itself. The destructor does not run after a throw here,
  // so the read end is closed by hand.
  if (spawned != 0) {
    ::close(pipe[0]);
    throw std::runtime_error("could not start " + name + ": " + std::strerror(spawned));
  }
  output_ = pipe[0];
  running_ = true;
}

ChildProcess::~ChildProcess() {
  if (running_) kill_group();
  if (output_ >= 0) ::close(output_);
}

// True means the caller may try again, which includes a call interrupted by a signal.
bool ChildProcess::read_some(std::chrono::steady_clock::time_point deadline) {
  if (output_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd fd{.fd = output_, .events = POLLIN, .revents = 0};
  const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  std::array<char, 4096> buffer{};
  const ssize_t count = ::read(output_, buffer.data(), buffer.size());
  if (count < 0) return errno == EINTR;
  if (count == 0) {
    ::close(output_);
    output_ = -1;
    // A last line without a line break still counts as a line.
    if (!pending_.empty()) lines_.push_back(std::exchange(pending_, {}));
    return false;
  }
  pending_.append(buffer.data(), static_cast<std::size_t>(count));
  // With "ab\ncd" pending, "ab" becomes a line and "cd" stays until its line break comes.
  for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
    lines_.push_back(pending_.substr(0, end));
    pending_.erase(0, end + 1);
  }
  return true;
}

std::optional<std::string> ChildProcess::wait_for_line(const std::function<bool(const std::string&)>& wanted,
                                                       std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The position outlives the call, so each line is offered once and the next call starts after
    // the match.
    for (; looked_at_ < lines_.size(); ++looked_at_) {
      if (wanted(lines_[looked_at_])) return lines_[looked_at_++];
    }
    if (!read_some(deadline)) {
      // The read that meets the end may have added a last line, so unseen lines get another round
      // before giving up.
      if (looked_at_ == lines_.size()) return std::nullopt;
    }
  }
}

int ChildProcess::finish(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (output_ >= 0 && std::chrono::steady_clock::now() < deadline) read_some(deadline);
  // Output still open here can also mean that a descendant holds the pipe after the program itself
  // has exited.
  if (output_ >= 0) {
    kill_group();
    return -1;
  }
  wait_for_end();
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ChildProcess::kill_group() {
  ::kill(-pid_, SIGKILL);
  wait_for_end();
}

void ChildProcess::wait_for_end() {
  rusage usage{};
  // wait4 fills in the resource usage along with the status; Linux gives ru_maxrss in KiB.
  while (::wait4(pid_, &status_, 0, &usage) < 0 && errno == EINTR) {
  }
  peak_memory_kib_ = usage.ru_maxrss;
  running_ = false;
}

}  // namespace quillbeat::testing
