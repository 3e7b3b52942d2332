// Starting a program directly (no shell) and collecting what it writes. Safe from many threads.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillbeat {

// Runs `program` with `arguments` and an empty standard input, drains standard output and standard
// error together so a chatty program cannot block, and waits for it. Gives standard output decoded as
// UTF-8 (bad sequences become U+FFFD), or a message when the program cannot be started or exits with
// a status other than 0.
[[nodiscard]] std::expected<std::string, std::string> run_program(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& arguments);

}  // namespace quillbeat
