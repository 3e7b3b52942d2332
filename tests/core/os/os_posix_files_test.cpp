// What POSIX adds to the operating-system layer's files and folders, beside os_contract_test: the
// modes, locks held by other processes, links never followed, flushing to disk, and the system's texts
// for what fails.
#include "core/os/os.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// lstat reports on a link itself, not on what it points to, so a link standing in for the expected
// file would show its own mode. The mask keeps the permission bits with setuid, setgid and sticky
// and drops the file type. A path that cannot be read gives 0, which fails a comparison with 0600
// or 0700.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The contract test holds what locks do on every system; here, what POSIX adds: the lock file's mode,
// another process's lock, and the system's texts.
TEST(FileLock, TheLockFileIsTheOwnersAlone) {
  const TempDir temp;
  const fs::path path = temp.path() / "vantor.lock";
  auto lock = os::lock_file(path);
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(FileLock, AKilledHoldersLockIsFreed) {
  const TempDir temp;
  const fs::path path = temp.path() / "vantor.lock";
  // flock(1) holds the lock while it runs `sleep`; killing both frees it.
  testing::ChildProcess holder("/usr/bin/flock",
                               {"--exclusive", path.string(), "/bin/sh", "-c", "echo held; sleep 60"});
  // The shell prints "held" only once flock has the lock and has started it. Without this wait the
  // attempt below could get the lock first, and the timeout check would fail.
  ASSERT_TRUE(holder.wait_for_line([](const std::string& line) { return line == "held"; }, 10s));
  // lock_file blocks while the lock is taken, so the attempt needs a thread of its own.
  // std::launch::async forces one; a deferred call would not start until get() and would never
  // report a timeout.
  auto waiting = std::async(std::launch::async, [&] { return os::lock_file(path).has_value(); });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << "another process holds it";
  // The shell and its sleep inherit flock's open descriptor, and the lock lasts until the last
  // copy of it closes. Ending flock alone would leave the lock held, so the whole group goes.
  holder.kill_group();
  // Five seconds is far below the holder's 60-second sleep, so a lock gained in this time comes
  // from the kill and not from the sleep running out.
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

TEST(FileLock, RefusesALinkAndAMissingFolder) {
  const TempDir temp;
  write_file(temp.path() / "target", "x");
  fs::create_symlink(temp.path() / "target", temp.path() / "link.lock");
  // The link's target exists and could be opened, so the refusal comes from the link itself. The
  // text is the system's for ELOOP.
  const auto linked = os::lock_file(temp.path() / "link.lock");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Too many levels of symbolic links");
  const auto missing = os::lock_file(temp.path() / "missing" / "a.lock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(FreeBytes, NamesTheSystemsFault) {
  const TempDir temp;
  const auto missing = os::free_bytes(temp.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(FlushToDisk, FlushesFilesAndFoldersAndNeverFollowsALink) {
  const TempDir temp;
  testing::write_file(temp.path() / "folder" / "file", "bytes");
  // A relative target is resolved from the link's own folder, so this link leads to a folder that
  // can be flushed. Only the refusal to follow links makes its case fail.
  fs::create_symlink("folder", temp.path() / "link");
  // Nothing has the other end of this pipe open. A plain open for reading would wait for a writer
  // and hang the test, whereas the expected "Invalid argument" is what syncing a pipe gives once
  // it has been opened.
  ASSERT_EQ(::mkfifo((temp.path() / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string name;
    fs::path path;
    std::string expected;  // "" for success, else the system's text
  };
  const Case cases[] = {
      {"a file", temp.path() / "folder" / "file", ""},
      {"a folder", temp.path() / "folder", ""},
      {"a pipe, not waited on", temp.path() / "pipe", "Invalid argument"},
      {"a link", temp.path() / "link", "Too many levels of symbolic links"},
      {"nothing", temp.path() / "missing", "No such file or directory"},
  };
  for (const Case& c : cases) {
    const auto flushed = os::flush_to_disk(c.path);
    // The error is asked for only after a failure. Success becomes "", so one comparison covers
    // both outcomes.
    EXPECT_EQ(flushed ? "" : flushed.error(), c.expected) << c.name;
  }
  EXPECT_EQ(read_file(temp.path() / "folder" / "file"), "bytes");
}

// The swap and the refusal themselves are the contract test's.
TEST(ExchangeAndRename, NameTheSystemsFault) {
  const TempDir temp;
  const fs::path a = temp.path() / "A.app";
  const fs::path b = temp.path() / ".A.app.new";
  write_file(a / "old", "old");
  write_file(b / "new", "new");
  // The second path exists, so the fault can only come from the missing first one.
  const auto missing = os::exchange_paths(temp.path() / "missing", a);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  const auto refused = os::rename_no_replace(b, a);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "File exists");
  // Both folders must still hold their own file after the two failed calls: neither a half-done
  // exchange nor a partial rename may show.
  EXPECT_EQ(read_file(a / "old"), "old");
  EXPECT_EQ(read_file(b / "new"), "new");
}

TEST(PrivateFolders, AreTheOwnersAloneAndNeverALink) {
  const TempDir temp;
  const fs::path made = temp.path() / "installing";
  ASSERT_TRUE(os::create_private_directory(made));
  EXPECT_EQ(mode_of(made), 0700u);
  EXPECT_TRUE(os::create_private_directory(made)) << "an existing folder is accepted";

  fs::create_directory(temp.path() / "elsewhere");
  // The link leads to a real folder, so a check that followed it would accept the path. Being
  // refused with "Not a directory" shows that the link itself was examined.
  fs::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "linked");
  const auto linked = os::create_private_directory(temp.path() / "linked");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Not a directory");
  write_file(temp.path() / "file", "x");
  EXPECT_FALSE(os::create_private_directory(temp.path() / "file"));

  // Both calls get the same parent and prefix, so the two names can differ only in what the
  // function adds after the prefix.
  const auto first = os::create_unique_private_directory(made, "download-");
  const auto second = os::create_unique_private_directory(made, "download-");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->filename().string().starts_with("download-"));
  // "download-" has 9 characters, so a length of 15 leaves 6 for the varying part.
  EXPECT_EQ(first->filename().string().size(), 15u);
  EXPECT_EQ(mode_of(*first), 0700u);
  const auto nowhere = os::create_unique_private_directory(temp.path() / "missing", "download-");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "No such file or directory");
}

TEST(ExclusiveFiles, AreNewPrivateAndNeverFollowALink) {
  const TempDir temp;
  const fs::path path = temp.path() / "package.dmg";
  {
    auto file = os::create_exclusive_file(path);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write("first "));
    // The second write must continue after the first: 6 bytes of "first " and then 100,000 more
    // make the 100,006 bytes compared below. A write that stopped short, or started over at the
    // beginning, would show there.
    ASSERT_TRUE(file->write(std::string(100'000, 'x')));
    ASSERT_TRUE(file->close());
    EXPECT_TRUE(file->close()) << "closing twice is harmless";
  }
  EXPECT_EQ(read_file(path), "first " + std::string(100'000, 'x'));
  EXPECT_EQ(mode_of(path), 0600u);

  const auto again = os::create_exclusive_file(path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "File exists");

  write_file(temp.path() / "victim", "keep");
  fs::create_symlink(temp.path() / "victim", temp.path() / "trap.dmg");
  // Exclusive creation fails on any existing name, and a link counts as one whatever it points to.
  // That is why the text is "File exists" and not the one about symbolic links that lock_file
  // gives.
  const auto through_link = os::create_exclusive_file(temp.path() / "trap.dmg");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), "File exists");
  // Here the target does not exist, so an ordinary create would follow the link and make "absent".
  // The check that no such file appeared covers this.
  fs::create_symlink(temp.path() / "absent", temp.path() / "dangling.dmg");
  EXPECT_FALSE(os::create_exclusive_file(temp.path() / "dangling.dmg")) << "not even to create the link's target";
  EXPECT_FALSE(fs::exists(temp.path() / "absent"));
  EXPECT_EQ(read_file(temp.path() / "victim"), "keep");
}

// Every name in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator promises no order, so without sorting the comparisons with fixed lists
  // would depend on the file system.
  std::ranges::sort(names);
  return names;
}

TEST(ReplaceFile, PutsTheNewBytesInPlaceWholeOrLeavesAllAsItWas) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // nothing: no file there; "/": a folder stands there
    std::string failure;                // "" when the file is replaced
  };
  const Case cases[] = {
      {"a new file", std::nullopt, ""},
      {"over an old file", "old bytes", ""},
      {"over an empty file", "", ""},
      {"over a folder", "/", "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir temp;
    const fs::path target = temp.path() / "entry.desktop";
    // An empty optional compares unequal to "/", so it falls through both branches and no file is
    // made. The next test asks whether there is a value, not whether the text is empty: ""
    // therefore still writes an empty file.
    if (c.before == "/") {
      fs::create_directory(target);
    } else if (c.before) {
      write_file(target, *c.before);
    }
    const auto replaced = os::replace_file(target, "new bytes\n");
    EXPECT_EQ(replaced ? "" : replaced.error(), c.failure);
    // Checked after success and failure alike: a replacement that fails on the folder must also
    // take away the temporary file it had prepared.
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"entry.desktop"}) << "nothing is left beside it";
    if (c.failure.empty()) {
      EXPECT_EQ(read_file(target), "new bytes\n");
    } else {
      EXPECT_TRUE(fs::is_directory(target)) << "what stood there stays";
    }
  }
  const TempDir temp;
  const auto nowhere = os::replace_file(temp.path() / "absent" / "entry.desktop", "x");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "No such file or directory");
}

TEST(ReplaceFile, AbandonedNewFilesGoOnlyForTheirOwnTargetsName) {
  const TempDir temp;
  const pid_t child = ::fork();
  // _exit ends the child at once, without running the exit handlers or flushing the output buffers
  // it copied from the test process.
  if (child == 0) ::_exit(0);
  // Until it is waited for, an ended child stays in the process table and its id still counts as
  // existing. After this call the id stands for a process that is gone.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string ended = std::to_string(child);
  // The names read as a dot, the target's name, a process id, a number and ".tmp". If the child
  // was 4321, ".entry.desktop.4321.0.tmp" must go. The same id under ".other.desktop" stays
  // because it belongs to another target, and the third name stays because its process, this test,
  // is still running.
  for (const std::string& name : {".entry.desktop." + ended + ".0.tmp", ".other.desktop." + ended + ".0.tmp",
                                  ".entry.desktop." + std::to_string(::getpid()) + ".0.tmp"}) {
    write_file(temp.path() / name, "partial");
  }
  os::remove_abandoned_replacements(temp.path() / "entry.desktop");
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{".entry.desktop." + std::to_string(::getpid()) + ".0.tmp",
                                                             ".other.desktop." + ended + ".0.tmp"}));
}

}  // namespace
}  // namespace quillbeat
