// The Windows command-line rule as text: each word quoted so the C runtime reads it back whole. What
// the runtime really reads back is checked under Wine by os_windows_test.cpp, beside it.
#include "core/os/command_line.h"

#include "support/command_line_cases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbeat {
namespace {

TEST(CommandLine, QuotesEachWordByTheRuntimesRule) {
  for (const auto& [word, quoted] : testing::command_line_cases()) {
    EXPECT_EQ(os::quote_command_word(word), quoted) << word;
  }
}

TEST(CommandLine, JoinsTheQuotedWordsWithOneSpace) {
  const std::vector<std::string> words{"C:\\Program Files\\Quillbeat\\quillbeat.exe", "--at-login", "", "a \"b\""};
  EXPECT_EQ(os::command_line(words),
            "\"C:\\Program Files\\Quillbeat\\quillbeat.exe\" \"--at-login\" \"\" \"a \\\"b\\\"\"");
  EXPECT_EQ(os::command_line({}), "");
}

}  // namespace
}  // namespace quillbeat
