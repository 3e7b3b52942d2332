// The closed sets' words: each value's word, and each word back to its value and nothing else.
#include "core/text/words.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillbeat {
namespace {

// Every value of the set with its word, and words that must read as nothing.
template <typename Set>
void expect_words(const std::vector<std::pair<Set, std::string>>& values, const std::vector<std::string>& strangers) {
  // Takes each value through both directions, so a word that is written but not read back, or read
  // back as a different value, fails.
  for (const auto& [value, word] : values) {
    SCOPED_TRACE(word);
    EXPECT_EQ(to_word(value), word);
    // The set has to be named, since it cannot be deduced from a word. A word that reads as
    // nothing also fails here, because an empty optional does not equal a value.
    EXPECT_EQ(from_word<Set>(word), value);
  }
  // These are near misses of real words, so a reader that folds case, trims spaces or accepts a
  // prefix would fail.
  for (const std::string& word : strangers) {
    SCOPED_TRACE(word);
    EXPECT_EQ(from_word<Set>(word), std::nullopt);
  }
}

TEST(Words, EachValueHasOneWordAndOnlyThatWordReadsBack) {
  // The set is given explicitly in these calls because the compiler cannot deduce it from nested
  // braces.
  expect_words<Channel>({{Channel::stable, "stable"}, {Channel::early, "early"}}, {"Stable", "early ", "beta", ""});
  expect_words<InstallLocation>({{InstallLocation::system, "system"}, {InstallLocation::user, "user"}},
                                {"USER", " system", "elsewhere"});
  // The explicit length keeps the NUL byte in the string. Without it the stranger would be plain
  // "dark", a word that does read back.
  expect_words<Theme>({{Theme::system, "system"}, {Theme::light, "light"}, {Theme::dark, "dark"}},
                      {"Dark", "dark\n", std::string("dark\0", 5)});
  // The stranger "installed" is the ending of two words here and a full word of InstallOutcome;
  // neither makes it a ToolStatus.
  expect_words<ToolStatus>({{ToolStatus::not_installed, "not_installed"},
                            {ToolStatus::up_to_date, "up_to_date"},
                            {ToolStatus::update_available, "update_available"},
                            {ToolStatus::newer_installed, "newer_installed"},
                            {ToolStatus::unavailable, "unavailable"}},
                           {"not-installed", "Unavailable", "installed"});
  // The stranger "downloading 1 2" starts with a real word, which shows that the text has to match
  // as a whole and not just at its beginning.
  expect_words<InstallPhase>({{InstallPhase::waiting, "waiting"},
                              {InstallPhase::downloading, "downloading"},
                              {InstallPhase::verifying, "verifying"},
                              {InstallPhase::installing, "installing"}},
                             {"queued", "downloading 1 2", "Verifying", "Waiting"});
  expect_words<InstallOutcome>({{InstallOutcome::installed, "installed"},
                                {InstallOutcome::updated, "updated"},
                                {InstallOutcome::already_installed, "already_installed"},
                                {InstallOutcome::failed, "failed"}},
                               {"Installed", "already installed", "ok"});
}

}  // namespace
}  // namespace quillbeat
