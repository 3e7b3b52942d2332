/*
 * Checks the two readings that a resumed download rests on: which bytes a partial answer says it
 * carries, and whether a failure's sentence reports a status.
 */
#include "core/net/content_range.h"

#include "core/net/fetch_sentences.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillbeat {
namespace {

TEST(ContentRange, ReadsOnlyTheExactFormWithAKnownTotal) {
  struct Case {
    std::string text;
    std::optional<ContentRange> want;
  };
  // The last position is inclusive: 0-99/100 is all of 100 bytes, 5-5/6 is the final byte alone,
  // and 0-100/100 reaches one past the end. 18446744073709551616 is 2^64, which must be refused
  // and not wrap to 0. The twenty-digit 1 shows that leading zeros do not pass even where the
  // value would fit.
  const Case cases[] = {
      {"bytes 0-99/100", ContentRange{0, 99, 100}},
      {"bytes 1000-99999/100000", ContentRange{1000, 99999, 100000}},
      {"bytes 5-5/6", ContentRange{5, 5, 6}},
      {"bytes 9223372036854775806-9223372036854775806/9223372036854775807",
       ContentRange{9223372036854775806u, 9223372036854775806u, 9223372036854775807u}},
      {"bytes 0-99/*", std::nullopt},
      {"bytes */100", std::nullopt},
      {"bytes 10-9/100", std::nullopt},
      {"bytes 0-100/100", std::nullopt},
      {"bytes 0-99/100 ", std::nullopt},
      {" bytes 0-99/100", std::nullopt},
      {"Bytes 0-99/100", std::nullopt},
      {"bytes  0-99/100", std::nullopt},
      {"bytes +0-99/100", std::nullopt},
      {"bytes 0 -99/100", std::nullopt},
      {"bytes 0-99/1e3", std::nullopt},
      {"bytes 0-99", std::nullopt},
      {"bytes 0-/100", std::nullopt},
      {"bytes 0-99/18446744073709551616", std::nullopt},
      {"bytes 00000000000000000001-2/3", std::nullopt},
      {"items 0-99/100", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_content_range(c.text), c.want) << c.text;
}

// A ranged request answered with a status is asked for once more from byte 0; any other failure is not.
TEST(FetchSentences, TellAnAnswerWithAStatusFromOtherFailures) {
  using namespace fetch_sentences;
  // The sentences come from the same builders the fetcher's callers see, so a change of wording
  // that the reader does not follow fails here.
  EXPECT_TRUE(names_a_status(fetch_failure("localhost", answered_with(416))));
  EXPECT_TRUE(names_a_status(fetch_failure("mirror.test", answered_with(500))));
  EXPECT_FALSE(names_a_status(fetch_failure("localhost", kBrokeOff)));
  EXPECT_FALSE(names_a_status(reach_failure("localhost", kRefused)));
  EXPECT_FALSE(names_a_status(std::string(kDownloadStopped)));
  // The wording alone is not enough: a missing number or one with a letter in it is no status.
  EXPECT_FALSE(names_a_status("Could not fetch from localhost: it answered with status ."));
  EXPECT_FALSE(names_a_status("Could not fetch from localhost: it answered with status 4x6."));
}

}  // namespace
}  // namespace quillbeat
