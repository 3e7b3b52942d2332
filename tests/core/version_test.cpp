// The version form of manifests and the platform names a build looks for.
#include "core/manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quillbeat {

// GoogleTest finds this by the argument's namespace, so it stands outside the unnamed one below,
// where that lookup would miss it. Without it a failed comparison would not print the pair in this
// readable form.
void PrintTo(const PlatformPair& pair, std::ostream* out) {
  *out << '(' << pair.platform << ", " << pair.architecture << ')';
}

namespace {

// A text either gives all three numbers or nothing; no part is read on its own.
TEST(ParseVersionTriple, ReadsOnlyThreePlainNumbers) {
  struct Case {
    std::string text;
    std::optional<VersionTriple> expected;
  };
  // 18446744073709551615 is the highest 64-bit unsigned value, and one more is refused rather than
  // wrapped to 0. A lone zero is a number, but 00 and 02 are not. One plus sign may lead a part,
  // as long as a digit follows it.
  const Case cases[] = {
      {"1.2.3", VersionTriple{1, 2, 3}},
      {"0.0.0", VersionTriple{0, 0, 0}},
      {"10.20.30", VersionTriple{10, 20, 30}},
      {"18446744073709551615.0.18446744073709551615",
       VersionTriple{18446744073709551615ULL, 0, 18446744073709551615ULL}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.2.99999999999999999999", std::nullopt},
      {"+1.+2.+3", VersionTriple{1, 2, 3}},
      {"+0.1.2", VersionTriple{0, 1, 2}},
      // The leading-zero rule looks at the part's first character, which here is the plus sign.
      {"+01.2.3", VersionTriple{1, 2, 3}},
      {"++1.2.3", std::nullopt},
      {"+.2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
      {"..", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2.3", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1.2.00", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"a1.2.3", std::nullopt},
      {"1.2.3-beta.2", std::nullopt},
      {"1.2.3+7", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.2.3\n", std::nullopt},
      {"1.2.0x3", std::nullopt},
      {"1.2.\xEF\xBC\x93", std::nullopt},  // a full-width digit three
  };
  for (const Case& c : cases) {
    // The quotes around the text make a leading or trailing space visible when a row fails.
    EXPECT_EQ(parse_version_triple(c.text), c.expected) << '"' << c.text << '"';
  }
}

// The architecture's name depends on the system, so the two words are judged together.
TEST(PlatformPair, TurnsBuildWordsIntoManifestNames) {
  struct Case {
    std::string os;
    std::string arch;
    PlatformPair expected;
  };
  // x86_64 becomes x64 except on macos and darwin, where it stays; aarch64 becomes arm64 on those
  // two and stays elsewhere. Case counts: Darwin is not taken for darwin, so its aarch64 is left
  // alone. Words without a rule, empty ones too, pass through unchanged.
  const Case cases[] = {
      {"windows", "x86_64", {"windows", "x64"}},
      {"windows", "arm64", {"windows", "arm64"}},
      {"windows", "aarch64", {"windows", "aarch64"}},
      {"macos", "x86_64", {"macos", "x86_64"}},
      {"macos", "aarch64", {"macos", "arm64"}},
      {"macos", "arm64", {"macos", "arm64"}},
      {"darwin", "x86_64", {"macos", "x86_64"}},
      {"darwin", "aarch64", {"macos", "arm64"}},
      {"macos", "x64", {"macos", "x64"}},
      {"macos", "ppc", {"macos", "ppc"}},
      {"linux", "x86_64", {"linux", "x64"}},
      {"linux", "aarch64", {"linux", "aarch64"}},
      {"linux", "riscv64", {"linux", "riscv64"}},
      {"Windows", "x86_64", {"Windows", "x64"}},
      {"Darwin", "aarch64", {"Darwin", "aarch64"}},
      {"", "", {"", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform_pair(c.os, c.arch), c.expected) << c.os << " " << c.arch;
  }
}

}  // namespace
}  // namespace quillbeat
