// The contract of core/os/os.h, checked the same way on every platform: this file is built and run by
// the native build and by the Windows build under Wine. What only one platform promises (file modes,
// the system's own texts, the folders' environment variables) is checked beside it, in the platform's
// own test files.
#include "core/os/os.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;

// Long enough for any of these programs on a loaded machine; only the time-limit test runs into its own.
constexpr std::chrono::milliseconds kLimit = 2min;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The fixture program that writes on demand (tests/fixtures/chatty_program.cpp here,
// tests/windows/fixtures/chatty_program.cpp on Windows), beside this test's own program.
fs::path chatty_program() {
  // If the test's own path cannot be found, the result is an empty path; the first test below
  // checks that the fixture is really there.
  const auto self = os::this_program();
  if (!self) return {};
  return self->parent_path() / "fixtures" / (os::build_os() == "windows" ? "chatty_program.exe" : "chatty_program");
}

// A failure to run is folded into the returned text, so a comparison fails with the reason in
// view. The exit code is not looked at.
std::string output_of(const std::vector<std::string>& arguments) {
  const auto ran = os::run_and_collect(chatty_program(), arguments, 1 << 20, 1 << 20, kLimit);
  if (!ran) return "(failed: " + ran.error().detail + ")";
  return ran->output;
}

// Every name in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  // The order of directory_iterator is unspecified, hence the sort. It lists names that begin with
  // a dot too, which is what lets the tests below notice temporary files left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(OsContract, ThisProgramIsTheRunningExecutable) {
  const auto program = os::this_program();
  ASSERT_TRUE(program) << program.error();
  EXPECT_TRUE(program->is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*program));
  // The stem leaves out ".exe", so one name fits both platforms.
  EXPECT_EQ(program->stem(), "os_contract_test");
  EXPECT_TRUE(fs::is_regular_file(chatty_program())) << chatty_program();
}

TEST(OsContract, ArgumentsArriveByteForByte) {
  // Each word is one that quoting or a shell could damage: spaces, an empty word, quotes,
  // backslashes before a quote or at the end, variables and operators, and UTF-8 characters of
  // two, three and four bytes. On Windows a trailing backslash would escape the closing quote
  // unless it is doubled.
  const std::vector<std::string> words{"plain",
                                       "two words",
                                       "",
                                       "say \"hi\"",
                                       "\"",
                                       "trailing\\",
                                       "trailing\\\\",
                                       "C:\\Program Files\\",
                                       "a\\\"b",
                                       "$HOME %PATH% a;b|c & ^ *",
                                       "'quoted'",
                                       "caf\xC3\xA9 \xC5\x81ukasz \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5"};
  std::vector<std::string> arguments{"args"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  std::string expected;
  // The line break after each word keeps an empty word visible as an empty line, so one that got
  // lost changes the text.
  for (const std::string& word : words) expected += word + "\n";
  EXPECT_EQ(output_of(arguments), expected);
}

TEST(OsContract, ExitCodesAndStandardErrorApart) {
  // 255 is the largest exit status POSIX passes on to a waiting parent, which sees eight bits.
  const std::array<int, 4> codes{0, 1, 3, 255};
  for (const int code : codes) {
    const auto ran = os::run_and_collect(chatty_program(), {"exit", std::to_string(code)}, 100, 100, kLimit);
    // A nonzero exit is still a successful run: the expected holds a value, and the code is found
    // in number.
    ASSERT_TRUE(ran) << ran.error().detail;
    EXPECT_EQ(ran->end, os::ProgramEnd::kExited);
    EXPECT_EQ(ran->number, code);
    EXPECT_EQ(ran->output, "leaving");
    EXPECT_EQ(ran->errors, "");
  }
  const auto complained =
      os::run_and_collect(chatty_program(), {"complain", "4", "6f6e207374616e64617264206572726f72"}, 100, 100, kLimit);
  ASSERT_TRUE(complained) << complained.error().detail;
  EXPECT_EQ(complained->output, "");
  EXPECT_EQ(complained->errors, "on standard error") << "the fixture writes the bytes the hexadecimal spells";
  EXPECT_EQ(complained->number, 4);
}

// The limits bound what is kept, not what is read. A pipe holds far less than these megabytes, so
// if reading stopped at the limit, or one stream were drained only after the other, the program
// would block on a write until kLimit. The second case keeps none of 3 MiB of errors; in the third
// both limits exceed what is written, so all of it is kept.
TEST(OsContract, KeepsAtMostTheLimitsOfAProgramThatWritesMegabytes) {
  struct Case {
    std::size_t out_bytes;
    std::size_t err_bytes;
    std::size_t out_limit;
    std::size_t err_limit;
  };
  const Case cases[] = {
      {4 << 20, 4 << 20, 1000, 10},
      {10, 3 << 20, 1 << 20, 0},
      {3 << 20, 0, 4 << 20, 4 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.out_bytes) + " out, " + std::to_string(c.err_bytes) + " errors");
    const auto ran =
        os::run_and_collect(chatty_program(), {"flood", std::to_string(c.out_bytes), std::to_string(c.err_bytes)},
                            c.out_limit, c.err_limit, kLimit);
    ASSERT_TRUE(ran) << ran.error().detail;
    const std::size_t out_kept = std::min(c.out_bytes, c.out_limit);
    ASSERT_EQ(ran->output.size(), out_kept);
    // The fixture repeats the alphabet, so a lost or swapped block shows up as a wrong letter at
    // its index. ASSERT ends the test at the first one instead of reporting millions.
    for (std::size_t i = 0; i < out_kept; ++i) ASSERT_EQ(ran->output[i], static_cast<char>('a' + i % 26)) << i;
    EXPECT_EQ(ran->errors, std::string(std::min(c.err_bytes, c.err_limit), 'e'));
    // Exit code 0 shows that the program wrote everything and ended by itself, even though most of
    // its output was dropped.
    EXPECT_EQ(ran->number, 0);
  }
}

TEST(OsContract, AProgramWhosePathHoldsASpaceOrALetterBeyondAscii) {
  const TempDir temp;
  // The u8 literal fixes the text as UTF-8, so the path does not depend on the narrow encoding of
  // the platform.
  const fs::path folder = temp.path() / u8"Quill beat \u0141ukasz";
  fs::create_directories(folder);
  const fs::path copy = folder / chatty_program().filename();
  fs::copy_file(chatty_program(), copy);
  const auto ran = os::run_and_collect(copy, {"args", "one", "two"}, 100, 100, kLimit);
  ASSERT_TRUE(ran) << ran.error().detail;
  EXPECT_EQ(ran->output, "one\ntwo\n");
}

TEST(OsContract, AProgramThatDoesNotExistIsNotStarted) {
  const TempDir temp;
  const auto ran = os::run_and_collect(temp.path() / "missing" / chatty_program().filename(), {}, 100, 100, kLimit);
  ASSERT_FALSE(ran);
  // A missing program is reported as a failure of the start stage, not as a run with some special
  // exit code.
  EXPECT_EQ(ran.error().stage, os::ProgramStage::kStart);
  EXPECT_FALSE(ran.error().detail.empty());
}

TEST(OsContract, AProgramPastItsTimeLimitIsEndedAndSaidSo) {
  const auto started = std::chrono::steady_clock::now();
  // The limit is half a second, while the check below allows 30 seconds: that leaves room for a
  // loaded machine and still proves that the call does not wait for a program that hangs.
  const auto ran = os::run_and_collect(chatty_program(), {"hang"}, 100, 100, 500ms);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().stage, os::ProgramStage::kTimeLimit);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(OsContract, StartAndLetGoStartsTheProgramAndDoesNotWait) {
  const TempDir temp;
  const fs::path record = temp.path() / u8"r\u00e9cord";
  const auto started = os::start_and_let_go(chatty_program().string(), {"touch", record.string(), "a \"b\" c\\"});
  ASSERT_TRUE(started) << started.error();
  // The call returns without waiting for the program, so the test polls for the file it makes and
  // gives up after 20 seconds.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_file(record), "a \"b\" c\\");
  // Not waiting does not hide a failed start: the caller is still told.
  EXPECT_FALSE(os::start_and_let_go((temp.path() / "missing-program").string(), {}));
}

TEST(OsContract, RunsWorkOnAThreadWithTheStackAsked) {
  std::thread::id worker;
  std::size_t deepest = 0;
  // Several mebibytes on the stack: more than a default thread stack on Windows (1 MiB) holds.
  const bool ran = os::run_on_thread_with_stack(16 << 20, [&] {
    // The locals are captured by reference and read right after the call, which relies on the call
    // returning only once the work is done.
    worker = std::this_thread::get_id();
    // Volatile keeps the compiler from dropping writes whose values are never read.
    std::array<volatile char, 6 << 20> big;
    // One write in every 4096 bytes, the usual page size, makes the stack really grow through the
    // whole array instead of merely reserving it.
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = 1;
    deepest = big.size();
  });
  EXPECT_TRUE(ran);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(deepest, std::size_t{6} << 20);
}

TEST(OsContract, LocksOnOneFileExcludeEachOtherAcrossThreads) {
  const TempDir temp;
  const fs::path path = temp.path() / "vantor.lock";
  auto first = os::lock_file(path);
  ASSERT_TRUE(first) << first.error();
  // Atomic because this thread reads it while the other may be writing it.
  std::atomic<bool> second_holds{false};
  // The async policy forces a thread of its own. A deferred task would not start until get(), and
  // the check that the second waits would pass without testing anything.
  auto second = std::async(std::launch::async, [&] {
    auto lock = os::lock_file(path);
    second_holds = lock.has_value();
    return lock.has_value();
  });
  // Gives the second thread time to reach the lock; one that did not wait would have set the flag
  // by then.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(second_holds) << "the second waits while the first holds the lock";
  { const os::FileLock released = std::move(*first); }
  // Moving the lock into a scope of its own released it at the closing brace, so the waiting
  // thread must now get through.
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(fs::exists(path)) << "the lock file stays";
  // The lock file is created when needed, but its folder is not.
  EXPECT_FALSE(os::lock_file(temp.path() / "missing" / "a.lock"));
}

TEST(OsContract, FreeBytesAgreeWithTheSystem) {
  const TempDir temp;
  const auto free = os::free_bytes(temp.path());
  ASSERT_TRUE(free) << free.error();
  EXPECT_GT(*free, 0u);
  // Other processes may write to the disk between the two readings, hence the 256 MiB of
  // tolerance. The comparison is with available, the space an ordinary user can have, which can be
  // less than what is free.
  EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(fs::space(temp.path()).available), 256.0 * 1024 * 1024);
  EXPECT_FALSE(os::free_bytes(temp.path() / "missing"));
}

TEST(OsContract, ExchangeSwapsAndTheRefusingRenameNeverReplaces) {
  const TempDir temp;
  const fs::path a = temp.path() / "A.app";
  const fs::path b = temp.path() / ".A.app.new";
  // Differently named files in the two folders make a swap distinguishable from a merge or an
  // overwrite.
  write_file(a / "old", "old");
  write_file(b / "new", "new");
  ASSERT_TRUE(os::exchange_paths(b, a));
  EXPECT_EQ(read_file(a / "new"), "new");
  EXPECT_EQ(read_file(b / "old"), "old");
  EXPECT_FALSE(fs::exists(a / "old")) << "the folders' contents are swapped, not merged";
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{".A.app.new", "A.app"})) << "nothing left aside";

  EXPECT_FALSE(os::exchange_paths(temp.path() / "missing", a));
  EXPECT_EQ(read_file(a / "new"), "new") << "a failed exchange changes nothing";
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{".A.app.new", "A.app"}));

  // From here b holds "old" and a holds "new", since the exchange above went through.
  EXPECT_FALSE(os::rename_no_replace(b, a));
  EXPECT_EQ(read_file(a / "new"), "new");
  EXPECT_EQ(read_file(b / "old"), "old");
  write_file(temp.path() / "file-a", "a");
  write_file(temp.path() / "file-b", "b");
  // The telling case: a plain POSIX rename also refuses a folder that is not empty, but silently
  // replaces a file.
  EXPECT_FALSE(os::rename_no_replace(temp.path() / "file-a", temp.path() / "file-b")) << "nor a file over a file";
  EXPECT_EQ(read_file(temp.path() / "file-b"), "b");

  // With a free destination the same call moves the folder, so the refusals above were due to what
  // stood there.
  ASSERT_TRUE(os::rename_no_replace(b, temp.path() / "C.app"));
  EXPECT_EQ(read_file(temp.path() / "C.app" / "old"), "old");
  EXPECT_FALSE(fs::exists(b));
}

TEST(OsContract, PrivateFoldersAndExclusiveFiles) {
  const TempDir temp;
  const fs::path made = temp.path() / "installing";
  ASSERT_TRUE(os::create_private_directory(made));
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_TRUE(os::create_private_directory(made)) << "an existing folder is accepted";
  write_file(temp.path() / "file", "x");
  EXPECT_FALSE(os::create_private_directory(temp.path() / "file"));

  // The same prefix twice must give two different folders.
  const auto first = os::create_unique_private_directory(made, "download-");
  const auto second = os::create_unique_private_directory(made, "download-");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->filename().string().starts_with("download-"));
  // Nine characters of "download-" and six that make the name unique.
  EXPECT_EQ(first->filename().string().size(), 15u);
  EXPECT_TRUE(fs::is_directory(*first));
  EXPECT_FALSE(os::create_unique_private_directory(temp.path() / "missing", "download-"));

  const fs::path path = *first / "package.msi";
  {
    // The file object lives in its own block, so it is gone before the content is read back.
    auto file = os::create_exclusive_file(path);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write("first "));
    // Long enough that a system may accept it in several pieces; the read below shows that none is
    // lost and that the order holds.
    ASSERT_TRUE(file->write(std::string(100'000, 'x')));
    ASSERT_TRUE(file->close());
    EXPECT_TRUE(file->close()) << "closing twice is harmless";
  }
  EXPECT_EQ(read_file(path), "first " + std::string(100'000, 'x'));
  EXPECT_FALSE(os::create_exclusive_file(path)) << "never over what is there";
  // Read again because a refusal that had already truncated the file would still return an error.
  EXPECT_EQ(read_file(path), "first " + std::string(100'000, 'x'));

  // A download resumed writes after what its file holds; only an existing regular file is opened.
  {
    auto file = os::open_appending_file(path);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write(" rest"));
    ASSERT_TRUE(file->close());
  }
  EXPECT_EQ(read_file(path), "first " + std::string(100'000, 'x') + " rest");
  EXPECT_FALSE(os::open_appending_file(*first / "absent.msi")) << "nothing is made";
  EXPECT_FALSE(fs::exists(*first / "absent.msi"));
  EXPECT_FALSE(os::open_appending_file(*first)) << "a folder is not a file";
}

TEST(OsContract, WholeFileReplacementAndReading) {
  const TempDir temp;
  const fs::path target = temp.path() / u8"\u0141ukasz" / "settings.json";
  fs::create_directories(target.parent_path());
  // A missing file gives nullopt, while an empty one gives an empty string further down, so
  // callers can tell them apart.
  EXPECT_EQ(os::read_regular_file(target, 100), std::nullopt) << "missing";
  ASSERT_TRUE(os::replace_file(target, "first"));
  EXPECT_EQ(os::read_regular_file(target, 100), "first");
  ASSERT_TRUE(os::replace_file(target, "second, longer"));
  EXPECT_EQ(os::read_regular_file(target, 100), "second, longer");
  // A longer file is cut to the limit, here 6 bytes, and not refused.
  EXPECT_EQ(os::read_regular_file(target, 6), "second") << "at most the limit";
  ASSERT_TRUE(os::replace_file(target, ""));
  EXPECT_EQ(os::read_regular_file(target, 100), "");
  // Three replacements have succeeded by now, and no temporary file of theirs may remain.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"}) << "nothing left beside it";
  EXPECT_EQ(os::read_regular_file(target.parent_path(), 100), std::nullopt) << "a folder is not a file";

  fs::create_directory(temp.path() / "folder.json");
  EXPECT_FALSE(os::replace_file(temp.path() / "folder.json", "x")) << "a folder stands there";
  EXPECT_TRUE(fs::is_directory(temp.path() / "folder.json"));
  // The parent folder must exist already; it is not made on the way.
  EXPECT_FALSE(os::replace_file(temp.path() / "absent" / "settings.json", "x"));
}

// A writer that still runs keeps its file: checked in each platform's own test, which knows how to
// name this process.
TEST(OsContract, AbandonedReplacementsGoOnlyWhenTheirWriterHasEnded) {
  const TempDir temp;
  // A process that has certainly ended: the fixture, run to its end.
  const std::string ended = output_of({"pid"});
  ASSERT_FALSE(ended.empty());
  // Besides checking the number, this catches the "(failed: ...)" text output_of returns when the
  // fixture could not run, which would otherwise end up in the file names.
  ASSERT_EQ(ended.find_first_not_of("0123456789"), std::string::npos) << ended;
  // Only the first two should go: they belong to settings.json and carry the number of an ended
  // process, whatever the counter after it. The others stay because they belong to another file,
  // have no process number, or are the settings file itself.
  const std::vector<std::string> names{".settings.json." + ended + ".0.tmp", ".settings.json." + ended + ".7.tmp",
                                       ".other.json." + ended + ".0.tmp", ".settings.json.x.0.tmp", "settings.json"};
  for (const std::string& name : names) write_file(temp.path() / name, "partial");
  os::remove_abandoned_replacements(temp.path() / "settings.json");
  EXPECT_EQ(names_in(temp.path()),
            (std::vector<std::string>{".other.json." + ended + ".0.tmp", ".settings.json.x.0.tmp", "settings.json"}));
}

}  // namespace
}  // namespace quillbeat
