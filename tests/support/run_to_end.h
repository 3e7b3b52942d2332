// Running a program to its end from a test and keeping everything it wrote: for programs whose exit
// code and output are what is tested (the signing tool). Plain functions; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillbeat::testing {

struct Finished {
  int status = -1;  // the exit code; -1 when it could not be started or was ended by a signal
  std::string out;  // all of standard output
  std::string err;  // all of standard error
};

// Runs `program` with `arguments` and `input` on its standard input, waits for it and collects both
// outputs whole (through files, so no pipe can fill up). Standard output goes to `output` instead when
// one is given, and `out` then stays empty.
[[nodiscard]] Finished run_to_end(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                  const std::string& input = "",
                                  const std::optional<std::filesystem::path>& output = std::nullopt);

}  // namespace quillbeat::testing
