// The words of the command-line rule's table: each with the line core/os/command_line.h makes of it. The
// Linux test checks the lines; the Windows test starts a program with each word and checks that the C
// runtime of the started program reads it back byte for byte.
#pragma once

#include <string>
#include <vector>

namespace quillbeat::testing {

struct CommandLineCase {
  std::string word;
  std::string quoted;  // as os::quote_command_word writes it
};

inline const std::vector<CommandLineCase>& command_line_cases() {
  static const std::vector<CommandLineCase> cases = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"\ttab and  spaces ", "\"\ttab and  spaces \""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"trailing\\\\", "\"trailing\\\\\\\\\""},
      {"a\\b\\\\c", "\"a\\b\\\\c\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"\\\\server\\share", "\"\\\\server\\share\""},
      {"%PATH% ^& | < > ( ) !", "\"%PATH% ^& | < > ( ) !\""},
      {"caf\xC3\xA9 \xC5\x81ukasz \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5",
       "\"caf\xC3\xA9 \xC5\x81ukasz \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5\""},
      {"*.txt ?", "\"*.txt ?\""},
  };
  return cases;
}

}  // namespace quillbeat::testing
