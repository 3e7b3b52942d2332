// The POSIX forms of starting programs (Linux and macOS): posix_spawn with the signals reset and only
// the standard streams handed on, pipes read with poll, and the exit collected with waitpid.
#include "core/os/os.h"

#include "core/os/descriptor_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace quillbeat::os {
namespace {

// A descriptor of this process that becomes one of the child's standard streams, or kKeepOwn for the
// stream this process has itself.
constexpr int kKeepOwn = -1;

struct StandardStreams {
  int input = kKeepOwn;
  int output = kKeepOwn;
  int error = kKeepOwn;
};

enum class ProgramLookup {
  kExactPath,   // `program` is the file to run
  kSearchPath,  // a name without "/" is looked for in the folders of PATH
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t signals;
    ::sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&attributes_, &signals);
    ::sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(&attributes_, &signals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
    // Not built on this host. macOS closes every descriptor the file actions do not name.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    ::posix_spawnattr_setflags(&attributes_, flags);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// Each given stream is put in place, then every descriptor from 3 up is closed. The order matters: a
// descriptor to be put in place is usually 3 or above itself, so it is copied before those close.
int prepare_streams(SpawnActions& actions, const StandardStreams& streams) {
  const std::array<std::pair<int, int>, 3> places = {
      {{streams.input, STDIN_FILENO}, {streams.output, STDOUT_FILENO}, {streams.error, STDERR_FILENO}}};
  for (const auto& [from, to] : places) {
#if defined(__APPLE__)
    const int added = from == kKeepOwn ? ::posix_spawn_file_actions_addinherit_np(actions.get(), to)
                                       : ::posix_spawn_file_actions_adddup2(actions.get(), from, to);
#else
    const int added = from == kKeepOwn ? 0 : ::posix_spawn_file_actions_adddup2(actions.get(), from, to);
#endif
    if (added != 0) return added;
  }
#if defined(__APPLE__)
  return 0;
#else
  return ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
#endif
}

// Starts `program` with `arguments` (argument zero first) and this process's environment. Gives the
// child's process id; the caller waits for it or has it collected.
std::expected<pid_t, std::error_code> start_program(const std::string& program,
                                                    const std::vector<std::string>& arguments, ProgramLookup lookup,
                                                    StandardStreams streams) {
  SpawnAttributes attributes;
  SpawnActions actions;
  if (const int prepared = prepare_streams(actions, streams); prepared != 0) {
    return std::unexpected(std::error_code(prepared, std::generic_category()));
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  const auto spawn = lookup == ProgramLookup::kSearchPath ? &::posix_spawnp : &::posix_spawn;
  const int started = spawn(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (started != 0) return std::unexpected(std::error_code(started, std::generic_category()));
  return child;
}

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
};

std::string system_text(int error) { return std::system_category().message(error); }

// Both ends close on exec, so programs started at the same time by other threads never inherit them;
// the child gets its own copy through dup2, which clears that flag.
std::expected<Pipe, std::string> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::unexpected(system_text(errno));
  return Pipe{.read_end = Descriptor(fds[0]), .write_end = Descriptor(fds[1])};
}

using Clock = std::chrono::steady_clock;

constexpr std::chrono::hours kLongestLimit{24 * 365};

// How reading a program's pipes ended.
enum class Drained {
  kEnd,       // both reported end of file
  kDeadline,  // the time limit came first
  kFailed,    // poll failed
};

// Reads both pipes until each reports end of file or the deadline passes, keeping at most the limits
// of each.
Drained drain(int out, int err, ProgramOutput& kept, std::size_t output_limit, std::size_t error_limit,
              Clock::time_point deadline) {
  std::array<char, 65536> buffer{};
  std::array<pollfd, 2> fds{pollfd{.fd = out, .events = POLLIN, .revents = 0},
                            pollfd{.fd = err, .events = POLLIN, .revents = 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Drained::kDeadline;
    const int timeout = static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max()));
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Drained::kFailed;
    }
    for (std::size_t i = 0; i < fds.size() && ready > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t count = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) {
        fds[i].fd = -1;
        continue;
      }
      std::string& target = i == 0 ? kept.output : kept.errors;
      const std::size_t limit = i == 0 ? output_limit : error_limit;
      if (target.size() < limit) target.append(buffer.data(), std::min<std::size_t>(count, limit - target.size()));
    }
  }
  return Drained::kEnd;
}

std::expected<int, std::string> wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(system_text(errno));
  }
  return status;
}

// The child's status once it has ended, looked for at growing intervals until the deadline; nothing
// when it still runs then. A program that has just closed its output usually ends at once.
std::expected<std::optional<int>, std::string> wait_until(pid_t child, Clock::time_point deadline) {
  Clock::duration pause = std::chrono::milliseconds(1);
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return status;
    if (ended < 0 && errno != EINTR) return std::unexpected(system_text(errno));
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min(pause, deadline - now));
    pause = std::min<Clock::duration>(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

std::expected<ProgramOutput, ProgramFailure> run_and_collect(const std::filesystem::path& program,
                                                             const std::vector<std::string>& arguments,
                                                             std::size_t output_limit, std::size_t error_limit,
                                                             std::chrono::milliseconds time_limit) {
  const auto not_started = [](std::string detail) {
    return std::unexpected(ProgramFailure{.stage = ProgramStage::kStart, .detail = std::move(detail)});
  };
  auto out = make_pipe();
  if (!out) return not_started(out.error());
  auto err = make_pipe();
  if (!err) return not_started(err.error());
  const Descriptor nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (nothing.get() < 0) return not_started(system_text(errno));

  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Bounded, so that no limit can overflow the clock.
  const Clock::time_point deadline = Clock::now() + std::min(time_limit, std::chrono::milliseconds(kLongestLimit));
  const auto child =
      start_program(program.string(), argv, ProgramLookup::kExactPath,
                    {.input = nothing.get(), .output = out->write_end.get(), .error = err->write_end.get()});
  if (!child) return not_started(child.error().message());

  // Only the child may hold the write ends now, so end of file arrives when it (and anything it
  // started that kept them) is done.
  out->write_end.reset();
  err->write_end.reset();
  ProgramOutput kept;
  const Drained drained = drain(out->read_end.get(), err->read_end.get(), kept, output_limit, error_limit, deadline);
  // Closed before the wait: a program still writing, or one it started that kept the pipes, gets a
  // broken pipe instead of blocking this thread.
  out->read_end.reset();
  err->read_end.reset();

  const std::expected<std::optional<int>, std::string> ended =
      drained == Drained::kDeadline ? std::nullopt : wait_until(*child, deadline);
  if (!ended) return std::unexpected(ProgramFailure{.stage = ProgramStage::kWait, .detail = ended.error()});
  if (!*ended) {
    // Not yet collected, so the process id is still this child's, even when it has just ended.
    ::kill(*child, SIGKILL);
    static_cast<void>(wait_for(*child));
    return std::unexpected(ProgramFailure{.stage = ProgramStage::kTimeLimit, .detail = {}});
  }
  const int status = **ended;
  if (WIFEXITED(status)) {
    kept.end = ProgramEnd::kExited;
    kept.number = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    kept.end = ProgramEnd::kSignalled;
    kept.number = WTERMSIG(status);
  }
  return kept;
}

std::string_view address_opener() { return "xdg-open"; }

std::expected<void, std::string> start_and_let_go(const std::string& program,
                                                  const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto started = start_program(program, argv, ProgramLookup::kSearchPath, {});
  if (!started) return std::unexpected(started.error().message());
  const pid_t child = *started;

  // Nobody waits for the program, but its exit status is collected so it does not linger as a zombie.
  // Only when no thread can be started is it waited for here, which is still better than a zombie.
  const auto reap = [child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    reap();
  }
  return {};
}

}  // namespace quillbeat::os
