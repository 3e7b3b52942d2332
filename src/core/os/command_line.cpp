/*
 * Builds one Windows command line, quoting every word so that empty words and words with spaces
 * stay separate.
 */
#include "core/os/command_line.h"

namespace quillbeat::os {

std::string quote_command_word(std::string_view word) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // The word a\"b gets here with one backslash counted, so three are written before the mark.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string command_line(std::span<const std::string> words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += quote_command_word(word);
  }
  return line;
}

}  // namespace quillbeat::os
