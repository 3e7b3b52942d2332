// Feeds arbitrary words to quillbeat-cli's argument reader (the bytes split at each zero byte). What it
// reads must be a request of one of its kinds, and a usage error must be one line that a terminal shows
// as it is: valid UTF-8 without a control character.
#include "app/cli_arguments.h"
#include "app/terminal_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= bytes.size() && words.size() < 8) {
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    words.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  if (bytes.empty()) words.clear();
  const quillbeat::CliRequest request = quillbeat::read_cli_arguments(words);
  switch (request.kind) {
    case quillbeat::CliRequest::Kind::kUsageError:
      if (request.problem.empty() || quillbeat::to_display(request.problem) != request.problem) std::abort();
      break;
    case quillbeat::CliRequest::Kind::kRun:
      if (request.command.empty() || !request.arguments.is_object()) std::abort();
      break;
    case quillbeat::CliRequest::Kind::kHelp:
    case quillbeat::CliRequest::Kind::kVersion:
      break;
  }
  return 0;
}
