// The start-at-login entry on Linux: a desktop entry in the autostart folder of the person's config
// folder, written whole, naming the program so that a desktop session can start it, removed when off,
// and nothing else in the folder touched.
#include "core/os/os.h"

#include "core/build_config.h"
#include "core/os/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillbeat {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

const std::string kEntryName = std::string(build::kProgramIdentifier) + ".desktop";

// The whole entry for a program whose path, as the Exec value writes it, is `exec`.
std::string entry_text(std::string_view exec) {
  // Tests compare this text byte for byte, so the order of the keys and the last newline count
  // too. `exec` goes in unchanged and must already be quoted and escaped; the option follows it
  // outside any quotes.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quillbeat\n"
         "Comment=Install and update the free Quillbeat apps\n"
         "Exec=" +
         std::string(exec) +
         " --at-login\n"
         "Icon=" +
         std::string(build::kProgramIdentifier) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// Every name in `dir` with its content, so that a test sees all the folder holds.
std::vector<std::pair<std::string, std::string>> folder_contents(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::string>> found;
  // directory_iterator throws on a missing folder, so a folder that is not there is reported as
  // holding nothing.
  if (!std::filesystem::is_directory(dir)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    found.emplace_back(entry.path().filename().string(), read_file(entry.path()));
  }
  std::ranges::sort(found);
  return found;
}

// What desktop-file-validate says of a file: nothing when it accepts it without remark.
std::string validate(const std::filesystem::path& file) {
  // When the tool cannot be run, the error text is returned in place of its output. Comparing with
  // "" then shows the reason instead of taking silence for approval.
  const auto said = os::run_program("/usr/bin/desktop-file-validate", {file.string()}, std::chrono::minutes(1));
  return said ? *said : said.error();
}

TEST(ThisProgram, IsTheRunningExecutableByItsAbsolutePath) {
  const auto program = os::this_program();
  ASSERT_TRUE(program.has_value()) << program.error();
  EXPECT_TRUE(program->is_absolute());
  // On Linux /proc/self/exe is the kernel's own link to the running executable, which gives an
  // answer independent of the function under test.
  EXPECT_EQ(*program, std::filesystem::canonical("/proc/self/exe"));
  // This is the name of the test's executable, so renaming that build target means changing it
  // here.
  EXPECT_EQ(program->filename(), "os_posix_start_at_login_test");
}

TEST(StartAtLogin, OnOffOnAgainWritesAndRemovesOnlyTheEntry) {
  TempDir home;
  const ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  const auto autostart = home.path() / "config" / "autostart";
  const auto program = os::this_program();
  ASSERT_TRUE(program.has_value()) << program.error();
  const std::string expected_entry = entry_text(program->string());
  // Another program's entry beside ours is never touched.
  write_file(autostart / "other.desktop", "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
  // Taken before the first switch, this is the base from which each step's expected content is
  // built.
  const auto other = folder_contents(autostart);

  using enum os::StartAtLogin;
  struct Step {
    os::StartAtLogin state;
    bool entry_after;
  };
  // The steps include turning off with nothing there, on twice and off twice, so repeating a state
  // must succeed and change nothing. The last step is on, because the validation after the loop
  // needs an entry to read.
  const Step steps[] = {{kOff, false}, {kOn, true}, {kOn, true}, {kOff, false}, {kOff, false}, {kOn, true}};
  for (const auto& [state, entry_after] : steps) {
    SCOPED_TRACE(state == kOn ? "on" : "off");
    const auto set = os::set_start_at_login(state, *program);
    ASSERT_TRUE(set.has_value()) << set.error();
    auto expected = other;
    if (entry_after) expected.emplace_back(kEntryName, expected_entry);
    // folder_contents sorts by name, so the entry added at the end has to be moved to its sorted
    // place before the two lists can be compared.
    std::ranges::sort(expected);
    EXPECT_EQ(folder_contents(autostart), expected) << "the entry alone, and no new file left beside it";
  }
  EXPECT_EQ(validate(autostart / kEntryName), "");
}

TEST(StartAtLogin, ClearsTheNewFilesOfKilledWritesAsTheSettingsFileDoes) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // The child must be waited for before its id is used: an ended child that is not yet collected
  // still counts as existing.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string ended = std::to_string(child);
  // The parent is a running process other than this one. Its file must stay, which shows that a
  // live writer protects a file, not just the caller's own id.
  const std::string running = std::to_string(::getppid());
  const std::string prefix = "." + kEntryName + ".";
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {prefix + ended + ".0.tmp", true},
      {prefix + ended + ".12.tmp", true},
      {prefix + running + ".0.tmp", false},
      {prefix + std::to_string(::getpid()) + ".1.tmp", false},
      {".other.desktop." + ended + ".0.tmp", false},
  };
  // Turning on and turning off must both clear old files, so each state gets a new folder filled
  // with all the cases; the first pass would leave nothing for the second to remove.
  for (const os::StartAtLogin state : {os::StartAtLogin::kOn, os::StartAtLogin::kOff}) {
    SCOPED_TRACE(state == os::StartAtLogin::kOn ? "on" : "off");
    TempDir home;
    const ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    for (const auto& c : cases) write_file(home.path() / "autostart" / c.name, "[Desktop Entry]\nTy");
    ASSERT_TRUE(os::set_start_at_login(state, "/usr/bin/quillbeat").has_value());
    for (const auto& [name, removed] : cases) {
      EXPECT_EQ(std::filesystem::exists(home.path() / "autostart" / name), !removed) << name;
    }
  }
}

TEST(StartAtLogin, TheEntryGoesIntoTheConfigFolderTheEnvironmentNames) {
  TempDir root;
  const std::string home = (root.path() / "home").string();
  const std::string config = (root.path() / "config").string();
  struct Case {
    std::optional<std::string> config_home;  // nothing: unset
    std::string folder;                      // where the entry must appear
  };
  const Case cases[] = {
      {config, config + "/autostart"},
      {config + "/", config + "/autostart"},
      {std::nullopt, home + "/.config/autostart"},
      {"", home + "/.config/autostart"},
      {"relative/config", home + "/.config/autostart"},
  };
  // HOME points into the temporary folder for every case, so the fallback to .config cannot reach
  // the real home of whoever runs the test.
  const ScopedEnv home_variable("HOME", home);
  for (const auto& [config_home, folder] : cases) {
    SCOPED_TRACE(config_home.value_or("(unset)"));
    const ScopedEnv config_variable("XDG_CONFIG_HOME", config_home);
    ASSERT_TRUE(os::set_start_at_login(os::StartAtLogin::kOn, "/usr/bin/quillbeat").has_value());
    EXPECT_EQ(read_file(std::filesystem::path(folder) / kEntryName), entry_text("/usr/bin/quillbeat"));
    // Turning off needs no program, so an empty path will do. It also clears the way for the next
    // case: several cases share one folder, and an entry left there could make a later check pass
    // without a new write.
    ASSERT_TRUE(os::set_start_at_login(os::StartAtLogin::kOff, {}).has_value());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder) / kEntryName));
  }
}

TEST(StartAtLogin, ExecNamesThePathByTheDesktopEntryRules) {
  TempDir home;
  const ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
  const auto entry = home.path() / "autostart" / kEntryName;
  struct Case {
    std::string program;
    std::string exec;  // as written in the file
  };
  // Two rules apply in turn. Inside quotes a dollar sign, backquote, double quote or backslash
  // gets a backslash before it; then the file format doubles every backslash. So $ becomes \$ and
  // then \\$ in the file, and a single backslash ends up as four. The C++ literals double them
  // once more. A space or a character such as & or * only brings on the quotes, and the UTF-8
  // letter in the last case needs none.
  const Case cases[] = {
      {"/usr/bin/quillbeat", "/usr/bin/quillbeat"},
      {"/opt/Quill beat/bin/quillbeat", "\"/opt/Quill beat/bin/quillbeat\""},
      {"/opt/a$b`c\"d/quillbeat", "\"/opt/a\\\\$b\\\\`c\\\\\"d/quillbeat\""},
      {"/opt/back\\slash/quillbeat", "\"/opt/back\\\\\\\\slash/quillbeat\""},
      {"/opt/it's~here;&|<>*?#/quillbeat", "\"/opt/it's~here;&|<>*?#/quillbeat\""},
      {"/opt/caf\xC3\xA9/quillbeat", "/opt/caf\xC3\xA9/quillbeat"},
  };
  for (const auto& [program, exec] : cases) {
    SCOPED_TRACE(program);
    ASSERT_TRUE(os::set_start_at_login(os::StartAtLogin::kOn, program).has_value());
    EXPECT_EQ(read_file(entry), entry_text(exec));
    // The comparison above holds the entry to this test's own reading of the rules; the validator
    // checks it independently.
    EXPECT_EQ(validate(entry), "");
  }
}

TEST(StartAtLogin, FailuresAreMessagesAndOffNeedsNothingToRemove) {
  TempDir home;
  // Ends with an open parenthesis: each check adds its own reason and the closing ").".
  const std::string write_failure = "The start-at-login entry could not be written (";
  {
    // A file stands where the autostart folder must be.
    const ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    write_file(home.path() / "autostart", "not a folder");
    EXPECT_EQ(os::set_start_at_login(os::StartAtLogin::kOn, "/usr/bin/quillbeat").error(),
              write_failure + "Not a directory).");
    EXPECT_TRUE(os::set_start_at_login(os::StartAtLogin::kOff, {}).has_value()) << "there can be no entry under a file";
    EXPECT_EQ(read_file(home.path() / "autostart"), "not a folder");
  }
  {
    // A folder stands where the entry goes: it is not ours to remove, and nothing can replace it.
    const ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "other").string());
    std::filesystem::create_directories(home.path() / "other" / "autostart" / kEntryName);
    EXPECT_EQ(os::set_start_at_login(os::StartAtLogin::kOn, "/usr/bin/quillbeat").error(),
              write_failure + "Is a directory).");
    // Turning off may succeed when there is no entry, but a folder under the entry's name is
    // something that is there and cannot be removed as a file, so it has to be reported.
    EXPECT_EQ(os::set_start_at_login(os::StartAtLogin::kOff, {}).error(),
              "The start-at-login entry could not be removed (Is a directory).");
    EXPECT_EQ(folder_contents(home.path() / "other" / "autostart").size(), 1u) << "no new file left beside it";
  }
  {
    // With both variables unset there is no config folder at all. Turning on has nowhere to write
    // and must say so, while turning off succeeds because no entry can exist.
    const ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(os::set_start_at_login(os::StartAtLogin::kOn, "/usr/bin/quillbeat").error(),
              write_failure + "no absolute home folder is set).");
    EXPECT_TRUE(os::set_start_at_login(os::StartAtLogin::kOff, {}).has_value());
  }
  {
    const ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "third").string());
    // GLib would look for a program with "%%" in its path, so a "%" is refused too.
    for (const std::string program : {"/opt/\xFF/quillbeat", "/opt/line\nbreak/quillbeat", "/opt/tab\there",
                                      "/opt/100%/quillbeat", "/opt/50% (new)/quillbeat"}) {
      SCOPED_TRACE(program);
      EXPECT_EQ(os::set_start_at_login(os::StartAtLogin::kOn, program).error(),
                write_failure + "the program's path cannot be written in a desktop entry).");
    }
    // Refusal has to leave no entry behind, not even a partial one, after all five attempts.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "third" / "autostart" / kEntryName));
  }
}

}  // namespace
}  // namespace quillbeat
