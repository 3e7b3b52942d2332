// Starting a program directly (no shell) and collecting what it writes. Safe from many threads.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillbeat {

// The most of a program's standard output that is kept; the rest is read and dropped, so a hostile
// program cannot exhaust memory. Standard error is read and dropped whole.
inline constexpr std::size_t kProgramOutputLimit = std::size_t{1} << 20;

// Runs `program` with `arguments` and an empty standard input, holding none of this process's other
// descriptors (os::start_program), drains standard output and standard error together so a chatty
// program cannot block, and waits for it. Gives standard output decoded as
// UTF-8 (bad sequences become U+FFFD) and cut at kProgramOutputLimit bytes, or a message when the
// program cannot be started, is ended by a signal or exits with a status other than 0.
[[nodiscard]] std::expected<std::string, std::string> run_program(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& arguments);

}  // namespace quillbeat
