// settings.json in the data folder: reading forgivingly, writing the fixed layout whole or not at all,
// and what a writer killed at any moment leaves behind.
#include "lib/commands/settings_store.h"

#include "core/build_config.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {

void PrintTo(const Settings& settings, std::ostream* out) { *out << settings_file_text(settings); }

namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

const Settings kDefaults{};
const Settings kEverythingSet{true, Channel::early, InstallLocation::user, true, Theme::dark};

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string padded_to(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

TEST(LoadSettings, ReadsTheFileForgivinglyAndFallsBackToTheDefaultsWhole) {
  const std::string five =
      R"({"keep_apps_updated": true, "channel": "early", "install_location": "user", "start_at_login": true,)"
      R"( "theme": "dark"})";
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nothing: no settings.json at all
    Settings expected;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, kDefaults},
      {"three members",
       R"({"keep_apps_updated": true, "channel": "early", "install_location": "user"})",
       {true, Channel::early, InstallLocation::user, false, Theme::system}},
      {"five members, compact and reordered",
       R"({"theme":"light","start_at_login":true,"install_location":"system","channel":"stable","keep_apps_updated":false})",
       {false, Channel::stable, InstallLocation::system, true, Theme::light}},
      {"five members and whitespace after", five + "\n\t \r\n", kEverythingSet},
      {"the written layout", settings_file_text(kEverythingSet), kEverythingSet},
      {"an extra member", five.substr(0, five.size() - 1) + R"(, "colour": {"a": [1, 2, {"b": null}]}})",
       kEverythingSet},
      {"an extra member repeating names inside it", five.substr(0, five.size() - 1) + R"(, "x": {"a": 1, "a": 2}})",
       kEverythingSet},
      {"an extra member nested 126 deep", five.substr(0, five.size() - 1) + R"(, "x": )" + nested_arrays(126) + "}",
       kEverythingSet},
      {"an extra member nested 127 deep", five.substr(0, five.size() - 1) + R"(, "x": )" + nested_arrays(127) + "}",
       kDefaults},
      {"an extra member nested 30000 deep", five.substr(0, five.size() - 1) + R"(, "x": )" + nested_arrays(30000) + "}",
       kDefaults},
      {"a bad channel beside good values",
       R"({"keep_apps_updated": true, "channel": "beta", "install_location": "user", "theme": "dark"})", kDefaults},
      {"a channel in capitals", R"({"keep_apps_updated": true, "channel": "Early", "install_location": "user"})",
       kDefaults},
      {"a theme in capitals",
       R"({"keep_apps_updated": true, "channel": "early", "install_location": "user", "theme": "Dark"})", kDefaults},
      {"an install location with a space",
       R"({"keep_apps_updated": true, "channel": "early", "install_location": "user "})", kDefaults},
      {"a second object after the first", five + R"( {"keep_apps_updated": false})", kDefaults},
      {"a zero byte and garbage after the object", five + std::string("\0garbage", 8), kDefaults},
      {"a zero byte right after the object", five + std::string(1, '\0'), kDefaults},
      {"a zero byte inside a text",
       R"({"keep_apps_updated": true, "channel": "early)" + std::string(1, '\0') + R"(", "install_location": "user"})",
       kDefaults},
      {"a repeated member, same value both times",
       R"({"keep_apps_updated": true, "channel": "early", "channel": "early", "install_location": "user"})", kDefaults},
      {"a null start_at_login",
       R"({"keep_apps_updated": true, "channel": "early", "install_location": "user", "start_at_login": null})",
       kDefaults},
      {"a null theme", R"({"keep_apps_updated": true, "channel": "early", "install_location": "user", "theme": null})",
       kDefaults},
      {"a missing install_location", R"({"keep_apps_updated": true, "channel": "early"})", kDefaults},
      {"a boolean written as text", R"({"keep_apps_updated": "true", "channel": "early", "install_location": "user"})",
       kDefaults},
      {"a boolean written as a number", R"({"keep_apps_updated": 1, "channel": "early", "install_location": "user"})",
       kDefaults},
      {"an array of the values", R"([true, "early", "user"])", kDefaults},
      {"an empty file", "", kDefaults},
      {"a file cut short", five.substr(0, 60), kDefaults},
      {"a byte-order mark first", "\xEF\xBB\xBF" + five, kDefaults},
      {"a comment", "// mine\n" + five, kDefaults},
      {"invalid UTF-8 in an ignored member", five.substr(0, five.size() - 1) + ", \"x\": \"\xC3\"}", kDefaults},
      {"exactly the size limit", padded_to(five, kSettingsFileLimit), kEverythingSet},
      {"one byte over the size limit", padded_to(five, kSettingsFileLimit + 1), kDefaults},
  };
  for (const auto& [name, file, expected] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    if (file) write_file(dir.path() / "settings.json", *file);
    EXPECT_EQ(load_settings(dir.path()), expected);
    if (file) {
      EXPECT_EQ(read_file(dir.path() / "settings.json"), *file) << "reading never rewrites the file";
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json")) << "reading never creates the file";
    }
  }
}

TEST(LoadSettings, SomethingOtherThanAFileReadsAsTheDefaults) {
  TempDir folder_in_place, pipe_in_place, missing_folder;
  std::filesystem::create_directory(folder_in_place.path() / "settings.json");
  // A pipe nobody writes to would block a plain read forever.
  ASSERT_EQ(::mkfifo((pipe_in_place.path() / "settings.json").c_str(), 0644), 0);
  for (const auto& dir : {folder_in_place.path(), pipe_in_place.path(), missing_folder.path() / "absent"}) {
    SCOPED_TRACE(dir.string());
    EXPECT_EQ(load_settings(dir), kDefaults);
  }
}

TEST(StoreSettings, WritesTheFixedLayoutAndOnlyTheFiveMembers) {
  TempDir home;
  const auto dir = home.path() / "nested" / build::kProgramIdentifier;
  write_file(dir / "settings.json",
             R"({"keep_apps_updated":true,"channel":"early","install_location":"user","colour":"blue"})");
  const Settings loaded = load_settings(dir);
  ASSERT_EQ(loaded, (Settings{true, Channel::early, InstallLocation::user, false, Theme::system}));

  ASSERT_TRUE(store_settings(dir, loaded).has_value());
  EXPECT_EQ(read_file(dir / "settings.json"),
            "{\n"
            "  \"keep_apps_updated\": true,\n"
            "  \"channel\": \"early\",\n"
            "  \"install_location\": \"user\",\n"
            "  \"start_at_login\": false,\n"
            "  \"theme\": \"system\"\n"
            "}");

  ASSERT_TRUE(store_settings(dir, kEverythingSet).has_value());
  EXPECT_EQ(read_file(dir / "settings.json"), settings_file_text(kEverythingSet));
  EXPECT_EQ(load_settings(dir), kEverythingSet);

  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat status {};
  ASSERT_EQ(::stat((dir / "settings.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644 & ~mask);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no new file left beside it";
}

TEST(StoreSettings, CreatesMissingFoldersWithTheirParents) {
  TempDir home;
  const auto dir = home.path() / "a" / "b" / "c";
  ASSERT_TRUE(store_settings(dir, kDefaults).has_value());
  EXPECT_EQ(read_file(dir / "settings.json"), settings_file_text(kDefaults));
}

// Lowers the largest file this process may write, for one scope; SIGXFSZ is ignored meanwhile so the
// write fails with EFBIG instead of ending the test.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lowered{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_{};
};

// The "." of a system that names no data folder is the working folder, which is the person's: a
// settings.json of theirs there is neither read nor replaced, and no folder is made there.
TEST(StoreSettings, ADataFolderThatIsNotAbsoluteIsNeitherReadNorWritten) {
  TempDir working;
  const std::string theirs = settings_file_text(kEverythingSet);
  write_file(working.path() / "settings.json", theirs);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(working.path());
  for (const std::filesystem::path dir : {".", "", "data"}) {
    SCOPED_TRACE(dir.string());
    EXPECT_EQ(load_settings(dir), kDefaults);
    const auto stored = store_settings(dir, kDefaults);
    EXPECT_EQ(stored, std::unexpected(std::string(kNoHomeSettingsMessage)));
  }
  std::filesystem::current_path(before);
  EXPECT_EQ(read_file(working.path() / "settings.json"), theirs);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(working.path()), {}), 1) << "nothing else was made";
  EXPECT_EQ(load_settings(working.path()), kEverythingSet) << "the same file read through an absolute folder";
}

TEST(StoreSettings, FailuresAnswerTheSystemsTextAndLeaveTheOldFile) {
  TempDir home;
  const std::string earlier = settings_file_text(kDefaults);

  // A folder that cannot be made: its parent is a regular file.
  write_file(home.path() / "plain-file", "x");
  const auto under_file = store_settings(home.path() / "plain-file" / build::kProgramIdentifier, kEverythingSet);
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error(), "Not a directory");

  // A folder standing where settings.json goes: the new file cannot be renamed over it.
  const auto blocked = home.path() / "blocked";
  std::filesystem::create_directories(blocked / "settings.json");
  const auto over_folder = store_settings(blocked, kEverythingSet);
  ASSERT_FALSE(over_folder.has_value());
  EXPECT_EQ(over_folder.error(), "Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "settings.json"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(blocked), {}), 1) << "the new file was removed";

  // A write that stops part way (the file-size limit is below the record's size).
  const auto cut = home.path() / "cut";
  ASSERT_TRUE(store_settings(cut, kDefaults).has_value());
  std::expected<void, std::string> partial;
  {
    FileSizeLimit limit(20);
    partial = store_settings(cut, kEverythingSet);
  }
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error(), "File too large");
  EXPECT_EQ(read_file(cut / "settings.json"), earlier);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cut), {}), 1) << "the new file was removed";
}

// A process that has ended and been collected, so its number names no running process.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(StoreSettings, RemovesNewFilesOnlyWhenTheirWriterHasEnded) {
  TempDir home;
  const std::string ended = std::to_string(ended_process());
  const std::string running = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".settings.json." + ended + ".0.tmp", true},
      {".settings.json." + ended + ".17.tmp", true},
      {".settings.json." + running + ".0.tmp", false},
      {".settings.json." + self + ".3.tmp", false},
      {".settings.json.0.0.tmp", false},
      {".settings.json.-1.0.tmp", false},
      {".settings.json." + ended + ".tmp.bak", false},
      {".settings.json.tmp", false},
      {"settings.json." + ended + ".0.tmp", false},
      {"notes.txt", false},
  };
  for (const auto& c : cases) write_file(home.path() / c.name, "partial");
  ASSERT_TRUE(store_settings(home.path(), kDefaults).has_value());
  for (const auto& [name, removed] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::filesystem::exists(home.path() / name), !removed);
  }
}

// Every name in the folder other than settings.json.
std::vector<std::string> other_files(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename() != "settings.json") names.push_back(entry.path().filename().string());
  }
  return names;
}

// The process number in a new file's name ".settings.json.<pid>.<n>.tmp", or empty text.
std::string writer_of(const std::string& name) {
  constexpr std::string_view prefix = ".settings.json.";
  if (!name.starts_with(prefix)) return {};
  return name.substr(prefix.size(), name.find('.', prefix.size()) - prefix.size());
}

// A process that stores `records` in turn into `dir` for ever, until it is killed. It is always
// killed and collected by the time the object goes, whatever the test did meanwhile.
class EndlessWriter {
 public:
  EndlessWriter(const std::filesystem::path& dir, const std::vector<Settings>& records) : pid_(::fork()) {
    if (pid_ != 0) return;
    for (std::size_t turn = 0;; ++turn) {
      if (!store_settings(dir, records[turn % records.size()])) ::_exit(1);
    }
  }
  ~EndlessWriter() {
    if (pid_ > 0) kill();
  }
  EndlessWriter(const EndlessWriter&) = delete;
  EndlessWriter& operator=(const EndlessWriter&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  // Stops it where it is; true once it has stopped (false: it ended on its own, having failed).
  bool stop() {
    int status = 0;
    if (::kill(pid_, SIGSTOP) != 0 || ::waitpid(pid_, &status, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(status)) return true;
    pid_ = -1;  // it ended and has been collected
    return false;
  }
  bool resume() { return ::kill(pid_, SIGCONT) == 0; }

  // Kills it and collects it; true when it was the kill that ended it.
  bool kill() {
    int status = 0;
    const bool ended = ::kill(pid_, SIGKILL) == 0 && ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // Whether it holds a new file of its own in `dir`: it has created it and not yet renamed it.
  [[nodiscard]] bool holds_new_file(const std::filesystem::path& dir) const {
    const std::string own = std::to_string(pid_);
    return std::ranges::any_of(other_files(dir), [&](const std::string& name) { return writer_of(name) == own; });
  }

 private:
  pid_t pid_;
};

TEST(StoreSettings, AWriterKilledAtAnyMomentLeavesAWholeFileOldOrNew) {
  TempDir home;
  const Settings first = kEverythingSet;
  const Settings second{false, Channel::stable, InstallLocation::system, false, Theme::light};
  const std::string first_text = settings_file_text(first);
  const std::string second_text = settings_file_text(second);
  ASSERT_TRUE(store_settings(home.path(), first).has_value());

  // Kill moments spread over three times what a new writer takes to start and get through one store,
  // measured here (the slowest of five), so kills land before, inside and between its stores.
  std::chrono::steady_clock::duration writer_time{};
  for (int i = 0; i < 5; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) ::_exit(store_settings(home.path(), first) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    writer_time = std::max(writer_time, std::chrono::steady_clock::now() - started);
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(writer_time * 3).count());

  // Rounds go on until enough kills have provably landed in the middle of a write and the writer has
  // been seen to finish stores of both records, however fast or slow the machine. Each writer is
  // stopped before it is killed, so the folder shows where the kill lands. The bounds are far beyond
  // what that takes and only end a test that could never get there.
  constexpr int kMidWriteKillsWanted = 20;
  constexpr int kMostRounds = 5000;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int rounds = 0, reads = 0, mid_write_kills = 0;
  std::set<std::string> seen, writers;
  while ((mid_write_kills < kMidWriteKillsWanted || seen.size() < 2) && rounds < kMostRounds &&
         std::chrono::steady_clock::now() < give_up) {
    ++rounds;
    EndlessWriter writer(home.path(), {second, first});
    ASSERT_GT(writer.pid(), 0);
    writers.insert(std::to_string(writer.pid()));
    // Read while it writes, as a job on another thread would; every read must be one whole record.
    const auto kill_at = std::chrono::steady_clock::now() + std::chrono::microseconds(moment(random));
    std::optional<std::string> torn;
    do {
      const std::string text = read_file(home.path() / "settings.json");
      ++reads;
      if (text != first_text && text != second_text) torn = text;
    } while (!torn && std::chrono::steady_clock::now() < kill_at);
    ASSERT_FALSE(torn) << "a reader saw: " << *torn;

    ASSERT_TRUE(writer.stop()) << "the writer failed on its own";
    if (writer.holds_new_file(home.path())) ++mid_write_kills;
    ASSERT_TRUE(writer.kill());

    const std::string text = read_file(home.path() / "settings.json");
    ASSERT_TRUE(text == first_text || text == second_text) << text;
    seen.insert(text);
    EXPECT_EQ(load_settings(home.path()), text == first_text ? first : second);
    // What a killed writer can leave is its own new file, under its own number, never settings.json.
    // A writer killed before it got as far as clearing up leaves its predecessors' files too.
    for (const auto& name : other_files(home.path())) {
      EXPECT_TRUE(name.ends_with(".tmp") && writers.contains(writer_of(name))) << name;
    }
  }
  RecordProperty("rounds", rounds);
  RecordProperty("reads", reads);
  RecordProperty("mid_write_kills", mid_write_kills);
  ASSERT_GE(mid_write_kills, kMidWriteKillsWanted) << "kills in the middle of a write, in " << rounds << " rounds";
  ASSERT_EQ(seen.size(), 2u) << "the writer never got through a store between kills, in " << rounds << " rounds";

  // One more writer, stopped and let go again until it is caught holding its new file, then killed:
  // there is surely something left over for the next store to clear.
  EndlessWriter last(home.path(), {first});
  ASSERT_GT(last.pid(), 0);
  bool caught = false;
  for (int attempt = 0; !caught && attempt < kMostRounds; ++attempt) {
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random) / 3));
    ASSERT_TRUE(last.stop()) << "the writer failed on its own";
    caught = last.holds_new_file(home.path());
    if (!caught) {
      ASSERT_TRUE(last.resume());
    }
  }
  ASSERT_TRUE(last.kill());
  ASSERT_TRUE(caught) << "the writer was never caught in the middle of a write";
  EXPECT_FALSE(other_files(home.path()).empty());

  // Every killed writer has been collected, so the next store clears what they left.
  ASSERT_TRUE(store_settings(home.path(), second).has_value());
  EXPECT_TRUE(other_files(home.path()).empty());
  EXPECT_EQ(read_file(home.path() / "settings.json"), second_text);
}

}  // namespace
}  // namespace quillbeat
