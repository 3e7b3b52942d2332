#include "core/run_program.h"

#include "core/utf8.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

namespace quillbeat {
namespace {

// Owns one file descriptor and closes it when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
};

// Both ends close on exec, so programs started at the same time by other threads never inherit them;
// the child gets its own copy through dup2, which clears that flag.
std::expected<Pipe, std::string> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::unexpected(std::system_category().message(errno));
  return Pipe{.read_end = Descriptor(fds[0]), .write_end = Descriptor(fds[1])};
}

// The child starts with every signal at its default action and none blocked, whatever this thread
// or the libraries in this process have set.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t signals;
    ::sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&attributes_, &signals);
    ::sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(&attributes_, &signals);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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

// Reads both pipes until each reports end of file, keeping at most kProgramOutputLimit bytes of
// standard output and kProgramErrorLimit bytes of standard error.
void drain(int out, int err, std::string& kept, std::string& errors) {
  std::array<char, 65536> buffer{};
  std::array<pollfd, 2> fds{pollfd{.fd = out, .events = POLLIN, .revents = 0},
                            pollfd{.fd = err, .events = POLLIN, .revents = 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t count = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) {
        fds[i].fd = -1;
        continue;
      }
      std::string& target = i == 0 ? kept : errors;
      const std::size_t limit = i == 0 ? kProgramOutputLimit : kProgramErrorLimit;
      if (target.size() < limit) target.append(buffer.data(), std::min<std::size_t>(count, limit - target.size()));
    }
  }
}

std::expected<int, std::string> wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::system_category().message(errno));
  }
  return status;
}

// The first line of a program's standard error that holds anything, as it may appear in a message.
std::string first_error_line(std::string_view errors) {
  // When the text is blank, the search gives npos and min turns it into the full size, leaving an
  // empty view and so an empty line; removing npos characters would be undefined.
  errors.remove_prefix(std::min(errors.size(), errors.find_first_not_of(" \t\r\n")));
  std::string line = to_valid_utf8(errors.substr(0, errors.find('\n')));
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.size() > kProgramErrorLineLimit) {
    // Cut at a character boundary: never inside a multi-byte sequence.
    std::size_t cut = kProgramErrorLineLimit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  return line;
}

}  // namespace

std::expected<std::string, std::string> run_program(const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments,
                                                    ExitFailure on_exit_failure) {
  const std::string name = program.string();
  const auto failure = [&](std::string_view what) {
    return std::unexpected("The program " + name + " " + std::string(what) + ".");
  };
  auto out = make_pipe();
  if (!out) return failure("could not be started (" + out.error() + ")");
  auto err = make_pipe();
  if (!err) return failure("could not be started (" + err.error() + ")");

  SpawnAttributes attributes;
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out->write_end.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), err->write_end.get(), STDERR_FILENO);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, name.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (spawned != 0) return failure("could not be started (" + std::system_category().message(spawned) + ")");

  // Only the child may hold the write ends now, so end of file arrives when it (and anything it
  // started that kept them) is done.
  out->write_end.reset();
  err->write_end.reset();
  std::string kept;
  std::string errors;
  drain(out->read_end.get(), err->read_end.get(), kept, errors);
  // Closed before the wait: should draining ever stop early, a program still writing gets a broken
  // pipe instead of blocking this thread forever.
  out->read_end.reset();
  err->read_end.reset();

  const auto status = wait_for(child);
  if (!status) return failure("could not be waited for (" + status.error() + ")");
  if (WIFSIGNALED(*status)) return failure("was ended by signal " + std::to_string(WTERMSIG(*status)));
  if (!WIFEXITED(*status)) return failure("ended abnormally");
  if (WEXITSTATUS(*status) != 0) {
    if (on_exit_failure == ExitFailure::program_error_line) {
      std::string line = first_error_line(errors);
      if (!line.empty()) return std::unexpected(std::move(line));
    }
    return failure("ended with exit code " + std::to_string(WEXITSTATUS(*status)));
  }
  return to_valid_utf8(kept);
}

}  // namespace quillbeat
