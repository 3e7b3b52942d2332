/*
 * Starts a child through posix_spawn from two objects that free themselves: the attributes settle
 * its signal state, the file actions its descriptors. start_program builds both afresh for each
 * call, then the argument array, and spawns. A step that fails gives back its error number, which
 * goes to the caller as an error_code with no child started. On success the child's exit is still
 * the caller's to collect.
 */
#include "core/os/spawn_posix.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <array>

extern char** environ;

namespace quillbeat::os {
namespace {

class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    // Blocked and ignored signals both survive exec, so without this the child would inherit this
    // process's choices. One set serves twice: emptied for the mask, then filled for the signals
    // to reset.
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

// Owns the list of descriptor steps, which the child carries out in the order they were added,
// before the program runs.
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
    // A kept stream needs no step here: the child inherits it under the same number, and the
    // closing below starts at 3.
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

}  // namespace

std::expected<pid_t, std::error_code> start_program(const std::string& program,
                                                    const std::vector<std::string>& arguments, ProgramLookup lookup,
                                                    StandardStreams streams) {
  SpawnAttributes attributes;
  SpawnActions actions;
  if (const int prepared = prepare_streams(actions, streams); prepared != 0) {
    return std::unexpected(std::error_code(prepared, std::generic_category()));
  }
  // The pointers borrow from `arguments`, which outlives the spawn call; the array must end in a
  // null pointer.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  const auto spawn = lookup == ProgramLookup::kSearchPath ? &::posix_spawnp : &::posix_spawn;
  // The spawn functions return the error number instead of setting errno.
  const int started = spawn(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (started != 0) return std::unexpected(std::error_code(started, std::generic_category()));
  return child;
}

}  // namespace quillbeat::os
