// The operating-system layer's small services: the person's data and config folders as the environment
// names them, whole-file reading that never waits on a pipe, and a thread with the stack it was asked for.
#include "core/os/os.h"

#include "core/build_config.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

TEST(DataDirectory, FollowsTheEnvironment) {
  const std::string_view kIdentifier = build::kProgramIdentifier;
  struct Case {
    std::optional<std::string> data_home;  // nothing: unset
    std::optional<std::string> home;
    std::filesystem::path expected;
  };
  // An absolute XDG_DATA_HOME wins, with or without a trailing slash. An empty or relative one
  // counts as unset and gives way to .local/share under HOME. When HOME is no absolute path
  // either, the result is plain ".", without the identifier.
  const std::vector<Case> cases = {
      {"/data", "/home/ann", std::filesystem::path("/data") / kIdentifier},
      {"/data/", "/home/ann", std::filesystem::path("/data") / kIdentifier},
      {std::nullopt, "/home/ann", std::filesystem::path("/home/ann/.local/share") / kIdentifier},
      {"", "/home/ann", std::filesystem::path("/home/ann/.local/share") / kIdentifier},
      {"relative/data", "/home/ann", std::filesystem::path("/home/ann/.local/share") / kIdentifier},
      {std::nullopt, std::nullopt, "."},
      {std::nullopt, "", "."},
      {"relative", "relative-home", "."},
  };
  for (const auto& [data_home, home, expected] : cases) {
    SCOPED_TRACE(data_home.value_or("(unset)") + " / " + home.value_or("(unset)"));
    // Both variables are set or unset for every case, so nothing from the environment the test was
    // started in can decide a result. The objects are named so that they last until the check at
    // the end of the pass.
    const ScopedEnv data_home_set("XDG_DATA_HOME", data_home);
    const ScopedEnv home_set("HOME", home);
    EXPECT_EQ(os::data_directory(), expected);
  }
}

TEST(ConfigDirectory, FollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> config_home;  // nothing: unset
    std::optional<std::string> home;
    std::optional<std::filesystem::path> expected;
  };
  // The same rules for empty and relative values hold here, but the result is the bare config
  // folder without the program's identifier. With no absolute path to build on there is no "." to
  // fall back to, only an empty optional that callers must handle.
  const std::vector<Case> cases = {
      {"/config", "/home/ann", "/config"},         {std::nullopt, "/home/ann", "/home/ann/.config"},
      {"", "/home/ann", "/home/ann/.config"},      {"relative/config", "/home/ann", "/home/ann/.config"},
      {"/config", std::nullopt, "/config"},        {std::nullopt, std::nullopt, std::nullopt},
      {"relative", "relative-home", std::nullopt},
  };
  for (const auto& [config_home, home, expected] : cases) {
    SCOPED_TRACE(config_home.value_or("(unset)") + " / " + home.value_or("(unset)"));
    const ScopedEnv config_home_set("XDG_CONFIG_HOME", config_home);
    const ScopedEnv home_set("HOME", home);
    EXPECT_EQ(os::config_directory(), expected);
  }
}

TEST(ReadRegularFile, ReadsUpToTheLimitAndOnlyRegularFiles) {
  const TempDir temp;
  write_file(temp.path() / "five", "12345");
  write_file(temp.path() / "empty", "");
  std::filesystem::create_directory(temp.path() / "folder");
  // A pipe nobody writes to would block a plain read forever.
  ASSERT_EQ(::mkfifo((temp.path() / "pipe").c_str(), 0644), 0);
  std::filesystem::create_symlink(temp.path() / "five", temp.path() / "link");

  struct Case {
    std::string name;
    std::size_t limit;
    std::optional<std::string> expected;
  };
  // A file longer than the limit is cut, not refused: a limit of 4 turns "12345" into "1234". A
  // limit of 0 and an empty file both give an empty string, which is a value; nullopt is kept for
  // what is no regular file or is missing. A link to a regular file is followed.
  const Case cases[] = {
      {"five", 10, "12345"},
      {"five", 5, "12345"},
      {"five", 4, "1234"},
      {"five", 0, ""},
      {"empty", 10, ""},
      {"link", 10, "12345"},
      {"folder", 10, std::nullopt},
      {"pipe", 10, std::nullopt},
      {"missing", 10, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os::read_regular_file(temp.path() / c.name, c.limit), c.expected) << c.name << " up to " << c.limit;
  }
}

TEST(RunOnThreadWithStack, RunsTheWorkOnAThreadWithThatStack) {
  for (const std::size_t asked : {std::size_t{1} << 20, std::size_t{8} << 20}) {
    SCOPED_TRACE(asked);
    std::size_t stack = 0;
    bool other_thread = false;
    const pthread_t caller = ::pthread_self();
    // The work writes to this function's locals by reference and they are read right after the
    // call. That holds only if the call returns after the work has ended.
    ASSERT_TRUE(os::run_on_thread_with_stack(asked, [&] {
      other_thread = ::pthread_equal(::pthread_self(), caller) == 0;
      pthread_attr_t attributes;
      // A failed ASSERT returns from the lambda only, not from the test. The stack size then stays
      // 0 and the lower bound below fails as well.
      ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attributes), 0);
      ::pthread_attr_getstacksize(&attributes, &stack);
      ::pthread_attr_destroy(&attributes);
    }));
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, asked);
    // The upper bound shows that the request was used and not merely covered by a larger default.
    // For 1 MiB the stack must be at least 1,048,576 bytes and below 2,097,152, which a common
    // default of 8 MiB would exceed.
    EXPECT_LT(stack, asked + (std::size_t{1} << 20));
  }
  // A stack no system can give: no thread, and the work is not run.
  bool ran = false;
  EXPECT_FALSE(os::run_on_thread_with_stack(std::size_t{1} << 62, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quillbeat
