// What is installed and how it compares: the status words, the version probe through a stand-in
// property-list program, and the install folder.
#include "core/catalogue/tool_status.h"

#include "support/scoped_env.h"
#include "support/standins.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quillbeat {
namespace {

using testing::TempDir;
using testing::write_file;

const std::filesystem::path kFakePlutil = testing::standin("plutil");

// Numbers are compared part by part as numbers, so 1.2.10 is newer than 1.2.9, and a pre-release
// suffix does not count on either side. When either version cannot be read as three numbers, the
// answer is update_available, even for 9.9.9 against an offered "1.2".
TEST(ToolStatus, ComparesInstalledWithOffered) {
  struct Case {
    // Nothing installed and an unreadable version differ: no value gives not_installed, while the
    // empty string gives update_available.
    std::optional<std::string> installed;
    std::string offered;
    std::string expected;  // the status's word
  };
  const Case cases[] = {
      {std::nullopt, "1.2.3", "not_installed"},      {"1.2.3", "1.2.3", "up_to_date"},
      {"1.2.3-beta.2", "1.2.3", "up_to_date"},       {"1.2.3-", "1.2.3", "up_to_date"},
      {"1.2.3", "1.2.3-rc.1", "up_to_date"},         {"+1.2.3", "1.2.3", "up_to_date"},
      {"1.2.10", "1.2.9", "newer_installed"},        {"1.3.0", "1.2.99", "newer_installed"},
      {"2.0.0", "1.99.99", "newer_installed"},       {"18446744073709551615.0.0", "1.0.0", "newer_installed"},
      {"2.0.0", "10.0.0", "update_available"},       {"1.2.3", "1.2.4", "update_available"},
      {"1.2.9", "1.2.10", "update_available"},       {"0.9.9", "1.0.0", "update_available"},
      {"1.2.3-beta.2", "1.2.4", "update_available"}, {"1.2", "1.2.3", "update_available"},
      {"1.2.3.4", "1.2.3", "update_available"},      {"01.2.3", "1.2.3", "update_available"},
      {"v1.2.3", "1.2.3", "update_available"},       {"1.2.3+7", "1.2.3", "update_available"},
      {"-1.2.3", "1.2.3", "update_available"},       {"", "1.2.3", "update_available"},
      {"9.9.9", "1.2", "update_available"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_word(tool_status(c.installed, c.offered)), c.expected)
        << (c.installed ? *c.installed : "(none)") << " against " << c.offered;
  }
}

// A version comes back only when the program succeeds and prints one JSON object in which both the
// identifier and the version are text. The version is not checked for its form: leading spaces and
// suffixes are kept, and an invalid byte becomes the replacement character, EF BF BD in UTF-8.
TEST(ProbeInstalledVersion, ReadsTheVersionOfABundleWithAnIdentifier) {
  struct Case {
    std::string name;
    std::optional<std::string> plist;  // the JSON the property-list program prints; none: no file
    std::optional<std::string> expected;
  };
  // The row holding "(7)" uses the `json` delimiter because its text contains a closing
  // parenthesis followed by a quote, which would end a plain raw string early.
  const Case cases[] = {
      {"identifier and version", R"({"CFBundleIdentifier":"app.vantor","CFBundleShortVersionString":"3.1.0"})",
       "3.1.0"},
      {"other members around them",
       R"({"CFBundleName":"Vantor","CFBundleIdentifier":"app.vantor","CFBundleShortVersionString":"3.1.0",
           "LSMinimumSystemVersion":"13.0","CFBundleVersion":42})",
       "3.1.0"},
      {"a version kept as written",
       R"json({"CFBundleIdentifier":"app.vantor","CFBundleShortVersionString":" 3.1.0-beta.2 (7)"})json",
       " 3.1.0-beta.2 (7)"},
      {"a version with an invalid byte",
       "{\"CFBundleIdentifier\":\"app.vantor\",\"CFBundleShortVersionString\":\"3.1\xFF\"}", "3.1\xEF\xBF\xBD"},
      {"no identifier, though a version", R"({"CFBundleShortVersionString":"3.1.0"})", std::nullopt},
      {"an identifier that is not text", R"({"CFBundleIdentifier":7,"CFBundleShortVersionString":"3.1.0"})",
       std::nullopt},
      {"a version that is not text", R"({"CFBundleIdentifier":"app.vantor","CFBundleShortVersionString":3.1})",
       std::nullopt},
      {"no version", R"({"CFBundleIdentifier":"app.vantor"})", std::nullopt},
      {"member names in another case", R"({"cfbundleidentifier":"app.vantor","CFBundleShortVersionString":"3.1.0"})",
       std::nullopt},
      {"text that is not JSON", "<?xml version=\"1.0\"?><plist/>", std::nullopt},
      {"JSON with something after it", R"({"CFBundleIdentifier":"app.vantor","CFBundleShortVersionString":"3.1.0"} x)",
       std::nullopt},
      {"an array", R"([{"CFBundleIdentifier":"app.vantor","CFBundleShortVersionString":"3.1.0"}])", std::nullopt},
      {"no output", "", std::nullopt},
      {"a non-zero exit despite good output",
       "exit 1\n{\"CFBundleIdentifier\":\"app.vantor\",\"CFBundleShortVersionString\":\"3.1.0\"}", std::nullopt},
      {"no Info.plist", std::nullopt, std::nullopt},
  };
  const TempDir temp;
  for (const Case& c : cases) {
    // The cases share one temporary folder, so their names must differ; a repeated name would find
    // the Info.plist of the earlier case. The names also put spaces into the paths handed to the
    // program.
    const std::filesystem::path bundle = temp.path() / (c.name + ".app");
    // Made even when there is no plist, so that in that case just the file is missing, not the
    // folder around it.
    std::filesystem::create_directories(bundle / "Contents");
    if (c.plist) write_file(bundle / "Contents" / "Info.plist", *c.plist);
    EXPECT_EQ(probe_installed_version(bundle, kFakePlutil), c.expected) << c.name;
  }
}

TEST(ProbeInstalledVersion, FindsNothingWithoutTheProgram) {
  const TempDir temp;
  const std::filesystem::path bundle = temp.path() / "Vantor.app";
  write_file(bundle / "Contents" / "Info.plist",
             R"({"CFBundleIdentifier":"app.vantor","CFBundleShortVersionString":"3.1.0"})");
  // Shows first that this bundle can be read, so the empty answers below come from the program and
  // not from the bundle.
  ASSERT_EQ(probe_installed_version(bundle, kFakePlutil), "3.1.0");
  // The first path names no file at all, the second a folder, which exists but cannot be run.
  EXPECT_EQ(probe_installed_version(bundle, temp.path() / "plutil"), std::nullopt);
  EXPECT_EQ(probe_installed_version(bundle, temp.path()), std::nullopt);
  EXPECT_EQ(os::kPlistProgram, "/usr/bin/plutil");
}

TEST(ProbeInstalledVersion, FindsNothingWhenThePropertyListProgramDoesNotEndInTime) {
  using namespace std::chrono_literals;
  const TempDir temp;
  const std::filesystem::path bundle = temp.path() / "Vantor.app";
  write_file(bundle / "Contents" / "Info.plist",
             "hang\n{\"CFBundleIdentifier\":\"app.vantor\",\"CFBundleShortVersionString\":\"3.1.0\"}");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_installed_version(bundle, kFakePlutil, 300ms), std::nullopt);
  // Three seconds leaves a busy machine ten times the 300 ms limit, yet stays below the usual 10
  // s, so a probe that ignored the limit it was given would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the stuck plutil was ended";
  EXPECT_EQ(os::kPlistTimeLimit, 10s);
}

// Runs in `folder` for one scope.
class ScopedWorkingDirectory {
 public:
  // The old folder is read in the initializer, before the body changes it. The working folder
  // belongs to the whole process, so nothing else may rely on it while this object lives.
  explicit ScopedWorkingDirectory(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingDirectory() { std::filesystem::current_path(old_); }
  // A copy would put the old folder back a second time, at a moment of its own.
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::filesystem::path old_;
};

// Each row runs in a fresh working folder with its own HOME. The rows check both the path that is
// returned and whether the folder was made on the way.
TEST(ResolveInstallRoot, UsesTheHomeFolderOnlyForExactlyUser) {
  const TempDir temp;
  write_file(temp.path() / "a-file", "x");
  struct Case {
    std::string location;
    std::optional<std::string> home;
    std::filesystem::path expected;  // relative paths are under the working folder
    bool created;
  };
  const std::string home = (temp.path() / "home").string();
  // Neither "deep" nor "er" exists beforehand, so this row shows that missing parents are made
  // too.
  const std::string deep = (temp.path() / "deep" / "er").string();
  // A regular file as HOME: the path is still returned, but no folder can be made beneath it.
  const std::string file_home = (temp.path() / "a-file").string();
  const std::string other_home = (temp.path() / "other-home").string();
  // Without an absolute HOME there is no folder to install into: the empty path, nothing created.
  const Case cases[] = {
      {"user", home, temp.path() / "home" / "Applications", true},
      {"user", deep, temp.path() / "deep" / "er" / "Applications", true},
      {"user", std::nullopt, "", false},
      {"user", "", "", false},
      {"user", "~", "", false},
      {"user", "relative/home", "", false},
      {"user", file_home, temp.path() / "a-file" / "Applications", false},
      {"User", other_home, "/Applications", false},
      {"system", other_home, "/Applications", false},
      {"user ", other_home, "/Applications", false},
      {"", other_home, "/Applications", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("install_location \"" + c.location + "\", HOME " + (c.home ? "\"" + *c.home + "\"" : "unset"));
    // Declared before the guard below, so it is destroyed after it: the process leaves this folder
    // before the folder is removed.
    const TempDir working;
    const ScopedWorkingDirectory in(working.path());
    const testing::ScopedEnv environment("HOME", c.home);
    // A word outside the set never reaches the program: a settings file holding it reads as the defaults.
    Settings settings;
    // "User", "user " and "" are no words of the set, so they fall back to the default location,
    // which the rows expect to lead to /Applications.
    settings.install_location = from_word<InstallLocation>(c.location).value_or(Settings{}.install_location);
    const std::filesystem::path root = resolve_install_root(settings);
    EXPECT_EQ(root, c.expected);
    // Joining an absolute root replaces the working path, so the root itself is looked at; a
    // relative one would be looked up in the working folder.
    EXPECT_EQ(!root.empty() && std::filesystem::is_directory(working.path() / root), c.created);
    // A HOME of "~" or "relative/home" taken as it stands would leave folders here.
    if (root.empty()) {
      EXPECT_TRUE(std::filesystem::is_empty(working.path())) << "nothing made where it started";
    }
  }
  // Just the rows for the system location set this HOME, so its absence shows that they made
  // nothing in the home folder.
  EXPECT_FALSE(std::filesystem::exists(other_home));
}

}  // namespace
}  // namespace quillbeat
