// Starting programs directly: arguments reach the program untouched, standard input is empty, nothing
// else of this process reaches it, both output pipes are drained, output is bounded and decoded as
// UTF-8, failures are messages, and a program that runs past its time limit is ended.
#include "core/os/run_program.h"

#include "support/descriptors.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// Ample for every program these tests run, bar those that are meant to run past it.
constexpr std::chrono::milliseconds kLimit = 1min;

// The failure sentences quote the program's path, so the expected messages below are built from
// this same value.
const std::filesystem::path kChatty = std::filesystem::path(QUILLBEAT_FIXTURE_BIN) / "chatty_program";
// U+FFFD in UTF-8, the character that stands in for bytes that do not decode.
const std::string kReplacement = "\xEF\xBF\xBD";

using Result = std::expected<std::string, std::string>;

// A plain string converts to a successful Result, so a case table needs this wrapper to say that
// the text is a failure message.
Result failed(std::string message) { return std::unexpected(std::move(message)); }

// A readable form of a result for comparisons and failure reports.
std::string describe(const Result& result) {
  // The leading word keeps an output and a message with the same text from comparing equal.
  return result ? "output \"" + *result + '"' : "message \"" + result.error() + '"';
}

// The output pattern of the fixture's flood mode: byte i is 'a' + i % 26.
std::string alphabet_pattern(std::size_t length) {
  // Byte 25 is 'z' and byte 26 is 'a' again. A shorter pattern is the beginning of a longer one,
  // so output cut at a limit can be compared with the pattern of the kept length.
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// Runs one table through output, exit codes, a signal and failures to start. In "args" mode the
// program prints each further argument on a line of its own, so an empty argument shows as an
// empty line.
TEST(RunProgram, GivesOutputOrAMessage) {
  const TempDir temp;
  const std::filesystem::path plain_file = temp.path() / "not-a-program";
  // The text is a valid shell script, so what must stop it from starting is the file's missing
  // permission to run, not its content.
  testing::write_file(plain_file, "#!/bin/sh\necho hi\n");
  const std::string chatty = kChatty.string();

  struct Case {
    std::string name;
    std::filesystem::path program;
    std::vector<std::string> arguments;
    Result expected;
  };
  // The count of U+FFFD depends on the kind of damage. In 61e282 the bytes e2 82 begin a
  // three-byte character that never ends, and together give one. In c0af neither byte can begin or
  // continue a valid character, so each gives its own.
  const Case cases[] = {
      {"arguments pass untouched, with no shell between",
       kChatty,
       {"args", "two words", "", "$HOME", "a;b|c", "'quoted'", "*", "\xC3\xA9"},
       "two words\n\n$HOME\na;b|c\n'quoted'\n*\n\xC3\xA9\n"},
      {"standard input is empty", kChatty, {"stdin"}, "stdin:0"},
      {"valid UTF-8 stays as it is", kChatty, {"hex", "6869e282ac"}, "hi\xE2\x82\xAC"},
      {"a stray byte becomes U+FFFD", kChatty, {"hex", "61ff62"}, "a" + kReplacement + "b"},
      {"a cut-off sequence becomes U+FFFD", kChatty, {"hex", "61e282"}, "a" + kReplacement},
      {"an overlong form becomes U+FFFD per byte", kChatty, {"hex", "c0af"}, kReplacement + kReplacement},
      {"a zero exit code with output", kChatty, {"exit", "0"}, "leaving"},
      {"a non-zero exit code", kChatty, {"exit", "3"}, failed("The program " + chatty + " ended with exit code 3.")},
      {"exit code 255", kChatty, {"exit", "255"}, failed("The program " + chatty + " ended with exit code 255.")},
      {"ended by a signal", kChatty, {"signal"}, failed("The program " + chatty + " was ended by signal 15.")},
      {"a program that does not exist",
       "/nonexistent/plutil",
       {},
       failed("The program /nonexistent/plutil could not be started (No such file or directory).")},
      {"a folder",
       temp.path(),
       {},
       failed("The program " + temp.path().string() + " could not be started (Permission denied).")},
      {"a file that may not be run",
       plain_file,
       {},
       failed("The program " + plain_file.string() + " could not be started (Permission denied).")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(os::run_program(c.program, c.arguments, kLimit)), describe(c.expected)) << c.name;
  }
}

// The bytes of `text` as the hexadecimal the fixture's "complain" mode reads.
std::string hex_of(std::string_view text) {
  // Two digits for each byte, the high half first: 0xC3 becomes "c3". The conversion to unsigned
  // char is needed where char is signed, since a negative value would index outside the digits.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : text) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

TEST(RunProgram, CanTellAFailureInTheProgramsOwnWords) {
  const std::string chatty = kChatty.string();
  // The two-byte character begins at the last byte the limit allows and ends one past it. A cut at
  // exactly the limit would keep half of it, so the expected line is one byte shorter than the
  // limit.
  const std::string long_line = std::string(os::kProgramErrorLineLimit - 1, 'x') + "\xC3\xA9 tail";
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    Result expected;
  };
  // Lines are trimmed before they are judged empty: " \r" counts as blank and the search goes on
  // to the ditto line. In the control character case the tab and the escape byte each become one
  // space, while the printable "[31m" after the escape stays. When no line has any text, the exit
  // code sentence is used instead.
  const Case cases[] = {
      {"the first line of standard error",
       {"complain", "1", hex_of("hdiutil: attach failed - image not recognized\nsecond line\n")},
       failed("hdiutil: attach failed - image not recognized")},
      {"blank lines and spaces before it are skipped",
       {"complain", "2", hex_of("\n \r\n  ditto: No space left on device  \r\n")},
       failed("ditto: No space left on device")},
      {"control characters become spaces and bad bytes U+FFFD",
       {"complain", "1", hex_of("a\tb\x1b[31mc\xff")},
       failed("a b [31mc" + kReplacement)},
      {"a long line is cut before a character it would split",
       {"complain", "1", hex_of(long_line)},
       failed(std::string(os::kProgramErrorLineLimit - 1, 'x'))},
      {"nothing on standard error gives the exit code sentence",
       {"complain", "4", hex_of(" \n")},
       failed("The program " + chatty + " ended with exit code 4.")},
      {"success is not affected by what standard error holds", {"complain", "0", hex_of("warning\n")}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(os::run_program(kChatty, c.arguments, kLimit, os::ExitFailure::kProgramErrorLine)),
              describe(c.expected))
        << c.name;
  }
  EXPECT_EQ(describe(os::run_program(kChatty, {"complain", "1", hex_of("own words\n")}, kLimit)),
            describe(failed("The program " + chatty + " ended with exit code 1.")))
      << "the exit code sentence stays the default";
}

TEST(RunProgram, TheProgramHoldsOnlyItsThreeStandardStreams) {
  const testing::InheritableDescriptors held;
  // Without this check the test could pass with nothing to inherit, and so prove nothing.
  ASSERT_TRUE(held.all_inheritable());
  // Several at once, as refreshes probe: no program gets another one's pipes either.
  std::vector<std::future<Result>> runs;
  // The async policy gives each run a thread of its own; a deferred one would start only at get(),
  // one after another, and the programs would not overlap.
  for (int i = 0; i < 8; ++i) {
    runs.push_back(std::async(std::launch::async, [] { return os::run_program(kChatty, {"descriptors"}, kLimit); }));
  }
  for (auto& run : runs) EXPECT_EQ(describe(run.get()), describe("0\n1\n2\n"));
}

// Output past the limit is dropped and the run still succeeds. The cases stand one byte below the
// limit, at it, one above it and at four times it, where both pipes carry far more than is kept.
TEST(RunProgram, DrainsBothPipesAndKeepsAtMostTheLimit) {
  struct Case {
    std::size_t out_bytes;
    std::size_t err_bytes;
  };
  // Standard error is written first in every turn, so a reader of standard output alone would wait
  // forever once the error pipe is full.
  const Case cases[] = {
      {10, 4 << 20},
      {os::kProgramOutputLimit - 1, 1 << 20},
      {os::kProgramOutputLimit, 0},
      {os::kProgramOutputLimit + 1, 0},
      {4 * os::kProgramOutputLimit, 4 * os::kProgramOutputLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.out_bytes) + " bytes out, " + std::to_string(c.err_bytes) + " bytes error");
    const auto output =
        os::run_program(kChatty, {"flood", std::to_string(c.out_bytes), std::to_string(c.err_bytes)}, kLimit);
    // It must stop the test here, because the lines below read the output.
    ASSERT_TRUE(output.has_value()) << output.error();
    const std::size_t kept = std::min(c.out_bytes, os::kProgramOutputLimit);
    EXPECT_EQ(output->size(), kept);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both long texts.
    EXPECT_TRUE(*output == alphabet_pattern(kept));
  }
}

// The limit covers the wait for the end of the output as well as for the program: in the
// "leave-child" case the program is gone, but its child still holds the pipe open. The sentence
// names whole seconds as seconds, so 1s reads "1 second" and 300ms reads "300 milliseconds".
TEST(RunProgram, EndsAProgramThatRunsPastItsTimeLimit) {
  const std::string chatty = kChatty.string();
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::chrono::milliseconds limit;
    Result expected;
  };
  const Case cases[] = {
      {"a program that never ends",
       {"hang"},
       300ms,
       failed("The program " + chatty + " did not end within 300 milliseconds and was stopped.")},
      {"a limit of whole seconds",
       {"hang"},
       1s,
       failed("The program " + chatty + " did not end within 1 second and was stopped.")},
      {"a program that ended, leaving a child that holds its output",
       {"leave-child"},
       300ms,
       failed("The program " + chatty + " did not end within 300 milliseconds and was stopped.")},
      {"a program that ends within its limit", {"exit", "0"}, 2s, "leaving"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(describe(os::run_program(kChatty, c.arguments, c.limit)), describe(c.expected));
    const auto took = std::chrono::steady_clock::now() - start;
    // Only a run that was stopped must have lasted the whole limit; the one that succeeds may
    // return at once.
    if (!c.expected) {
      EXPECT_GE(took, c.limit);
    }
    // The three seconds are slack for a busy machine: a limit of 300ms must return before 3.3
    // seconds.
    EXPECT_LT(took, c.limit + 3s) << "ended soon after its limit, whatever its child does";
  }
}

// Each program gets its own number and its own length, from an empty argument for program 0 to
// 115000 bytes for program 23, so output that is mixed up or cut short shows. Linux allows a
// single argument at most 128 KiB, which bounds how far the count or the step of 5000 can be
// raised.
TEST(RunProgram, ManyAtOnceEachGetTheirOwnOutput) {
  constexpr int kPrograms = 24;
  std::vector<std::future<Result>> runs;
  for (int i = 0; i < kPrograms; ++i) {
    runs.push_back(std::async(std::launch::async, [i] {
      return os::run_program(kChatty, {"args", "program " + std::to_string(i), std::string(5000 * i, 'x')}, kLimit);
    }));
  }
  // All programs were started by the loop above, so reading the results in order does not keep
  // them from running side by side.
  for (int i = 0; i < kPrograms; ++i) {
    const Result expected("program " + std::to_string(i) + "\n" + std::string(5000 * i, 'x') + "\n");
    EXPECT_TRUE(runs[i].get() == expected) << "program " << i;
  }
}

}  // namespace
}  // namespace quillbeat
