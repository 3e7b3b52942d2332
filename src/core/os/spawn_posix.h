// How the program starts another program on POSIX systems (the version probe, the link opener): directly,
// with no shell, every signal at its default action and none blocked, and holding no descriptor of this
// process but the three standard streams, whatever other threads have open at that moment (a fetch's
// TLS socket, another probe's pipes). Safe to call from several threads at once.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace quillbeat::os {

// A descriptor of this process that becomes one of the child's standard streams, or kKeepOwn for the
// stream this process has itself.
inline constexpr int kKeepOwn = -1;

struct StandardStreams {
  int input = kKeepOwn;
  int output = kKeepOwn;
  int error = kKeepOwn;
};

enum class ProgramLookup {
  kExactPath,   // `program` is the file to run
  kSearchPath,  // a name without "/" is looked for in the folders of PATH
};

// Starts `program` with `arguments` (argument zero first) and this process's environment. Gives the
// child's process id; the caller waits for it or has it collected. The error is the system's when the
// program cannot be started (not found, not executable, no process left).
[[nodiscard]] std::expected<pid_t, std::error_code> start_program(const std::string& program,
                                                                  const std::vector<std::string>& arguments,
                                                                  ProgramLookup lookup, StandardStreams streams);

}  // namespace quillbeat::os
