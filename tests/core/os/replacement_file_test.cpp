// The new files of a whole-file replacement: the name written beside the target, and reading the
// writer's process number back from a name, which decides which abandoned files may go.
#include "core/os/replacement_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quillbeat {
namespace {

namespace fs = std::filesystem;

// The new name is a dot, the target's file name, the writer's process number, the attempt and
// ".tmp", joined by dots: settings.json with 4242 and 7 gives .settings.json.4242.7.tmp in the
// same folder.
TEST(ReplacementFile, IsNamedForItsTargetWriterAndAttempt) {
  EXPECT_EQ(os::replacement_path(fs::path("dir") / "settings.json", 4242, 7),
            fs::path("dir") / ".settings.json.4242.7.tmp");
  // A target given without a folder yields a bare name, with no "./" put in front.
  EXPECT_EQ(os::replacement_path("entry.desktop", 1, 0), fs::path(".entry.desktop.1.0.tmp"));
  const fs::path non_ascii = fs::path(u8"\u0141ukasz") / u8"caf\u00e9.json";
  EXPECT_EQ(os::replacement_path(non_ascii, 9, 1), fs::path(u8"\u0141ukasz") / u8".caf\u00e9.json.9.1.tmp");
}

TEST(ReplacementFile, TheWriterIsReadBackOnlyFromItsOwnTargetsNames) {
  const fs::path target = fs::path("dir") / "settings.json";
  struct Case {
    std::string name;
    std::optional<std::uint64_t> writer;
  };
  // The writer must fit 32 bits: 4294967295 is read back, 4294967296 is refused, and a number of
  // 23 digits is refused too instead of wrapping round to some other process. The attempt may be
  // missing, as in .settings.json.12.tmp, but the digits of the writer, the leading dot and the
  // full ending may not.
  const Case cases[] = {
      {".settings.json.4242.7.tmp", 4242},
      {".settings.json.1.0.tmp", 1},
      {".settings.json.4294967295.0.tmp", 4294967295},
      {".settings.json.4294967296.0.tmp", std::nullopt},
      {".settings.json.99999999999999999999999.0.tmp", std::nullopt},
      {".settings.json.12.tmp", 12},
      {".settings.json..0.tmp", std::nullopt},
      {".settings.json.x1.0.tmp", std::nullopt},
      {".settings.json.12x.0.tmp", std::nullopt},
      {".settings.json.12.0.tm", std::nullopt},
      {".settings.json.12", std::nullopt},
      {".other.json.12.0.tmp", std::nullopt},
      {"settings.json.12.0.tmp", std::nullopt},
      {".settings.jsonx.12.0.tmp", std::nullopt},
      {".settings.json.tmp", std::nullopt},
      {"settings.json", std::nullopt},
  };
  for (const auto& [name, writer] : cases) {
    // The folder "elsewhere" differs from the target's "dir" on purpose: only the file names
    // decide.
    EXPECT_EQ(os::replacement_writer(fs::path("elsewhere") / name, target), writer) << name;
  }
  EXPECT_EQ(os::replacement_writer(os::replacement_path(target, 77, 3), target), 77u) << "the name made is read back";
}

// The names an exchange sets an entry aside under, in the same form with their own ending.
TEST(ExchangeAside, IsNamedForItsEntryAndExchangerAndReadBack) {
  const fs::path second = fs::path("root") / "A.app";
  EXPECT_EQ(os::exchange_aside_path(second, 4242, 7), fs::path("root") / ".A.app.4242.7.exchange");
  EXPECT_EQ(os::exchange_aside_writer(os::exchange_aside_path(second, 77, 3), second), 77u);
  EXPECT_EQ(os::exchange_aside_writer(fs::path("elsewhere") / ".A.app.12.0.exchange", second), 12u);
  // The last two names lack a clean number, and the first has the ending of a replacement, so
  // neither kind of leftover is taken for the other.
  for (const std::string name : {".A.app.12.0.tmp", "A.app.exchange", ".A.app.exchange", ".B.app.12.0.exchange",
                                 ".A.app..0.exchange", ".A.app.12x.0.exchange"}) {
    EXPECT_EQ(os::exchange_aside_writer(fs::path("root") / name, second), std::nullopt) << name;
  }
  EXPECT_EQ(os::replacement_writer(os::exchange_aside_path(second, 5, 0), second), std::nullopt) << "not a replacement";
}

}  // namespace
}  // namespace quillbeat
