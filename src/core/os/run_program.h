// Starting a program directly (no shell) and collecting what it writes. Safe from many threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillbeat::os {

// The most of a program's standard output that is kept; the rest is read and dropped, so a hostile
// program cannot exhaust memory. Of standard error at most kProgramErrorLimit bytes are kept.
inline constexpr std::size_t kProgramOutputLimit = std::size_t{1} << 20;
inline constexpr std::size_t kProgramErrorLimit = 4096;
// The most of a program's own error line that goes into a message.
inline constexpr std::size_t kProgramErrorLineLimit = 300;

// What the message of a program that exits with a status other than 0 says.
enum class ExitFailure {
  // "The program {path} ended with exit code {n}."
  kExitCode,
  // The first line the program wrote to standard error (UTF-8 made valid, control characters
  // replaced by spaces, cut at kProgramErrorLineLimit bytes); the exit code sentence when that line
  // is empty. For tools whose own words tell the person what went wrong.
  kProgramErrorLine,
};

// Runs `program` with `arguments` and an empty standard input, holding none of this process's other
// descriptors, draining standard output and standard error together so a chatty program cannot block,
// and waits for it (os::run_and_collect) for at most `time_limit`. Gives standard output decoded as
// UTF-8 (bad sequences become U+FFFD) and cut at kProgramOutputLimit bytes, or a message when the
// program cannot be started ("The program {path} could not be started ({system text}).") or is ended
// by a signal ("The program {path} was ended by signal {n}."), or has not ended within the limit and
// was killed ("The program {path} did not end within {n} seconds and was stopped.", or "1 second", or
// "{n} milliseconds" for a limit that is not a whole number of seconds), or exits with a status other
// than 0 (as `on_exit_failure` says).
[[nodiscard]] std::expected<std::string, std::string> run_program(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& arguments,
                                                                  std::chrono::milliseconds time_limit,
                                                                  ExitFailure on_exit_failure = ExitFailure::kExitCode);

}  // namespace quillbeat::os
