#include "core/os/run_program.h"

#include "core/os/os.h"
#include "core/text/utf8.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace quillbeat::os {
namespace {

// The first line of a program's standard error that holds anything, as it may appear in a message.
std::string first_error_line(std::string_view errors) {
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

// "3 seconds", "1 second" or "250 milliseconds".
std::string duration_words(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  if (count % 1000 != 0) return std::to_string(count) + " milliseconds";
  if (count == 1000) return "1 second";
  return std::to_string(count / 1000) + " seconds";
}

}  // namespace

std::expected<std::string, std::string> run_program(const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments,
                                                    std::chrono::milliseconds time_limit, ExitFailure on_exit_failure) {
  const std::string name = program.string();
  const auto failure = [&](std::string_view what) {
    return std::unexpected("The program " + name + " " + std::string(what) + ".");
  };
  const auto ran = os::run_and_collect(program, arguments, kProgramOutputLimit, kProgramErrorLimit, time_limit);
  if (!ran && ran.error().stage == os::ProgramStage::kTimeLimit) {
    return failure("did not end within " + duration_words(time_limit) + " and was stopped");
  }
  if (!ran) {
    const std::string_view stage = ran.error().stage == os::ProgramStage::kStart ? "started" : "waited for";
    return failure("could not be " + std::string(stage) + " (" + ran.error().detail + ")");
  }
  if (ran->end == os::ProgramEnd::kSignalled) return failure("was ended by signal " + std::to_string(ran->number));
  if (ran->end != os::ProgramEnd::kExited) return failure("ended abnormally");
  if (ran->number != 0) {
    if (on_exit_failure == ExitFailure::kProgramErrorLine) {
      std::string line = first_error_line(ran->errors);
      if (!line.empty()) return std::unexpected(std::move(line));
    }
    return failure("ended with exit code " + std::to_string(ran->number));
  }
  return to_valid_utf8(ran->output);
}

}  // namespace quillbeat::os
