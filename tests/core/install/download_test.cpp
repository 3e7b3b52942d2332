// Downloading a package and checking it against its signed size and checksum. Most cases use a
// fetcher written here (download's contract is with the Fetcher interface, so a fetcher that lies about
// sizes, bytes and pace shows what download does with any transfer); the last test goes through the
// libcurl fetcher and a real HTTPS server on loopback.
#include "core/install/download.h"

#include "core/trust/sha256.h"
#include "support/fetch_cases.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
namespace fs = std::filesystem;

const std::string kName = "Tool vantor";
const std::string kAddress = "https://mirror.test/vantor.dmg";

// Hands out its chunks in order, each after `pace`, then answers `failure` if there is one. Remembers
// how many chunks it offered and whether the sink stopped it.
class ScriptedFetcher : public Fetcher {
 public:
  explicit ScriptedFetcher(std::vector<std::string> chunks, std::optional<std::string> failure = {},
                           std::chrono::milliseconds pace = 0ms)
      : chunks_(std::move(chunks)), failure_(std::move(failure)), pace_(pace) {}

  std::expected<std::string, std::string> fetch(const std::string&, std::size_t) override {
    return std::unexpected("a download never fetches");
  }

  using Fetcher::download;
  std::expected<void, std::string> download(const std::string& address, const From&, const AnswerSink& answer,
                                            const ChunkSink& sink) override {
    ++calls;
    if (!answer(Answer{})) return std::unexpected("the transfer was stopped");
    if (address != kAddress) return std::unexpected("asked for " + address);
    for (const std::string& chunk : chunks_) {
      std::this_thread::sleep_for(pace_);
      ++offered;
      if (!sink(chunk)) {
        stopped = true;
        return std::unexpected("the transfer was stopped");
      }
    }
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

  int calls = 0;
  std::size_t offered = 0;
  bool stopped = false;

 private:
  std::vector<std::string> chunks_;
  std::optional<std::string> failure_;
  std::chrono::milliseconds pace_;
};

ToolPackage signed_package(std::uint64_t size, const std::string& bytes) {
  return ToolPackage{
      .version = "1.4.0", .filename = "vantor.dmg", .url = kAddress, .sha256 = sha256_hex(bytes), .size = size};
}

// "ok {size}" when the download and its check pass, else the message of the first that fails.
std::string download_and_verify(
    Fetcher& fetcher, const ToolPackage& package, const fs::path& destination,
    const ProgressSink& progress = [](std::uint64_t, std::uint64_t) {}) {
  const auto downloaded = download_package(fetcher, package, kName, destination, progress);
  if (!downloaded) return downloaded.error();
  if (auto verified = verify_package(*downloaded, package, kName); !verified) return verified.error();
  EXPECT_EQ(downloaded->sha256, sha256_hex(testing::read_file(destination))) << "the hash is of what was saved";
  return "ok " + std::to_string(downloaded->size);
}

const std::string kNothing = " Nothing was installed.";
const std::string kLarger = "The download of Tool vantor is larger than its signed size." + kNothing;
const std::string kShorter = "The download of Tool vantor ended before its signed size." + kNothing;
const std::string kChecksum = "The download of Tool vantor does not match its signed checksum." + kNothing;

TEST(DownloadPackage, SavesExactlyTheSignedBytesAndRefusesAnyOther) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::optional<std::string> failure;  // the fetcher's answer after its chunks
    std::string answer;                  // "ok {size}" or the message
    std::size_t offered;                 // chunks the fetcher got to offer
    std::string saved;                   // what the file holds afterwards
  };
  const std::string stalled = "Could not fetch from mirror.test: the answer took too long.";
  // Signed: the eight bytes "abcdefgh".
  const Case cases[] = {
      {"the signed bytes in three chunks", {"abc", "def", "gh"}, {}, "ok 8", 3, "abcdefgh"},
      {"the signed bytes and an empty chunk", {"abcdefgh", ""}, {}, "ok 8", 2, "abcdefgh"},
      {"one byte more in the last chunk", {"abcd", "efghi"}, {}, kLarger, 2, "abcd"},
      {"more after the signed size, stopped at once", {"abcdefgh", "i", "j", "k"}, {}, kLarger, 2, "abcdefgh"},
      {"far more in the first chunk", {std::string(1 << 20, 'x')}, {}, kLarger, 1, ""},
      {"fewer bytes", {"abc", "def"}, {}, kShorter, 2, "abcdef"},
      {"no bytes", {}, {}, kShorter, 0, ""},
      {"the signed size of other bytes", {"abcdefgX"}, {}, kChecksum, 1, "abcdefgX"},
      {"the signed bytes in another order", {"efgh", "abcd"}, {}, kChecksum, 2, "efghabcd"},
      {"a transfer failing midway keeps the fetcher's words", {"abc"}, stalled, stalled, 1, "abc"},
      {"a transfer failing at once keeps the fetcher's words", {}, stalled, stalled, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir folder;
    const fs::path destination = folder.path() / "package.dmg";
    ScriptedFetcher fetcher(c.chunks, c.failure);
    EXPECT_EQ(download_and_verify(fetcher, signed_package(8, "abcdefgh"), destination), c.answer);
    EXPECT_EQ(fetcher.calls, 1);
    EXPECT_EQ(fetcher.offered, c.offered);
    EXPECT_EQ(fetcher.stopped, c.answer == kLarger) << "only a download larger than signed is stopped";
    EXPECT_EQ(testing::read_file(destination), c.saved);
    EXPECT_EQ(fs::status(destination).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

// Lowers the largest file this process may write to `bytes` for one scope; a write beyond it fails
// (EFBIG) instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lowered{.rlim_cur = bytes, .rlim_max = saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_signal_ = SIG_DFL;
};

TEST(DownloadPackage, SaysWhenThePackageCannotBeSavedAndLeavesWhatStandsThere) {
  struct Case {
    std::string name;
    // Makes what stands in the way in `folder`; gives the destination.
    std::function<fs::path(const fs::path& folder)> prepare;
    std::string reason;      // the system's text in the message
    std::size_t offered;     // chunks the fetcher got to offer
    std::size_t file_limit;  // the largest file the process may write, 0 for no limit
  };
  const Case cases[] = {
      {"a file stands at the destination",
       [](const fs::path& folder) {
         testing::write_file(folder / "package.dmg", "someone's");
         return folder / "package.dmg";
       },
       "File exists", 0, 0},
      {"a link stands at the destination",
       [](const fs::path& folder) {
         testing::write_file(folder / "elsewhere", "someone's");
         fs::create_symlink(folder / "elsewhere", folder / "package.dmg");
         return folder / "package.dmg";
       },
       "File exists", 0, 0},
      {"a dangling link stands at the destination",
       [](const fs::path& folder) {
         fs::create_symlink(folder / "nowhere", folder / "package.dmg");
         return folder / "package.dmg";
       },
       "File exists", 0, 0},
      // A file in place of the folder: refused even to root, who runs CI.
      {"the folder is a file",
       [](const fs::path& folder) {
         testing::write_file(folder / "download", "not a folder");
         return folder / "download" / "package.dmg";
       },
       "Not a directory", 0, 0},
      {"the folder is missing", [](const fs::path& folder) { return folder / "gone" / "package.dmg"; },
       "No such file or directory", 0, 0},
      {"the file cannot grow past its fourth chunk", [](const fs::path& folder) { return folder / "package.dmg"; },
       "File too large", 5, 4096},
  };
  const std::string bytes(8 * 1024, 'p');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir folder;
    const fs::path destination = c.prepare(folder.path());
    const bool stood = fs::exists(fs::symlink_status(destination));
    const std::string standing = testing::read_file(destination);
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < bytes.size(); at += 1024) chunks.push_back(bytes.substr(at, 1024));
    ScriptedFetcher fetcher(chunks);
    std::optional<FileSizeLimit> limit;
    if (c.file_limit > 0) limit.emplace(c.file_limit);
    const std::string answer = download_and_verify(fetcher, signed_package(bytes.size(), bytes), destination);
    limit.reset();
    EXPECT_EQ(answer, "The download of Tool vantor could not be saved (" + c.reason + ")." + kNothing);
    EXPECT_EQ(fetcher.calls, c.offered > 0 ? 1 : 0) << "nothing is fetched without a file to hold it";
    EXPECT_EQ(fetcher.offered, c.offered);
    EXPECT_EQ(fetcher.stopped, c.offered > 0) << "a file that cannot take more stops the transfer";
    if (stood) {
      EXPECT_EQ(testing::read_file(destination), standing) << "what stood there keeps its bytes";
    }
  }
}

TEST(DownloadPackage, ReportsFromZeroAtMostOncePerIntervalAndTheWholeOnlyWhenComplete) {
  struct Case {
    std::string name;
    std::size_t chunks;  // of 100 bytes each
    std::chrono::milliseconds pace;
    std::uint64_t signed_size;
    std::optional<std::string> failure;
    bool complete;                                           // the whole signed size arrived and nothing failed
    std::optional<std::vector<std::uint64_t>> reports = {};  // where the pace makes them certain
  };
  constexpr std::size_t kChunk = 100;
  const Case cases[] = {
      // Some 600 ms of download, a report every seven chunks or so.
      {"the signed size", 40, 15ms, 4000, {}, true},
      {"fewer bytes than signed", 40, 15ms, 4001, {}, false},
      {"more bytes than signed, the signed size reached on the way", 40, 15ms, 3800, {}, false},
      {"a transfer that fails once all came", 40, 15ms, 4000, "Could not fetch from mirror.test.", false},
      // Each chunk comes after an interval has passed, so each is told, the last once only.
      {"the signed size, slowly", 5, 120ms, 500, {}, true, std::vector<std::uint64_t>{0, 100, 200, 300, 400, 500}},
      {"fewer bytes than signed, slowly",
       5,
       120ms,
       600,
       {},
       false,
       std::vector<std::uint64_t>{0, 100, 200, 300, 400, 500}},
      {"more bytes than signed, slowly", 5, 120ms, 300, {}, false, std::vector<std::uint64_t>{0, 100, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir folder;
    ScriptedFetcher fetcher(std::vector<std::string>(c.chunks, std::string(kChunk, 'q')), c.failure, c.pace);
    std::vector<std::uint64_t> counts;
    std::vector<std::chrono::steady_clock::time_point> times;
    const auto started = std::chrono::steady_clock::now();
    const auto downloaded =
        download_package(fetcher, signed_package(c.signed_size, ""), kName, folder.path() / "package.dmg",
                         [&](std::uint64_t done, std::uint64_t total) {
                           EXPECT_EQ(total, c.signed_size);
                           counts.push_back(done);
                           times.push_back(std::chrono::steady_clock::now());
                         });
    const auto span = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(downloaded.has_value(), c.failure == std::nullopt && c.signed_size >= c.chunks * kChunk);
    if (c.reports) {
      EXPECT_EQ(counts, *c.reports);
    }
    ASSERT_GE(counts.size(), 3u) << "counts arrive while the download runs";
    EXPECT_EQ(counts.front(), 0u);
    EXPECT_TRUE(std::ranges::is_sorted(counts)) << "counts never go back";
    EXPECT_EQ(std::ranges::count(counts, c.signed_size), c.complete ? 1 : 0) << "the whole is told once, at the end";
    if (c.complete) {
      EXPECT_EQ(counts.back(), c.signed_size);
    }
    // Between any two reports but the last (which comes as soon as the download ends) lies an interval.
    // The download reads the clock a moment before it calls back, and that moment may be longer for one
    // report than for the next on a busy machine, so the times seen here may fall short by as much.
    constexpr auto kCallbackLatency = std::chrono::milliseconds(2);
    for (std::size_t i = 1; i + 1 < times.size(); ++i) {
      EXPECT_GE(times[i] - times[i - 1], kProgressInterval - kCallbackLatency) << "report " << i;
    }
    EXPECT_LE(counts.size(), static_cast<std::size_t>(span / kProgressInterval) + 2);
  }
}

TEST(DownloadBudget, IsTwoMinutesAndTheSignedSizeAtSixteenKibASecond) {
  struct Case {
    std::uint64_t size;
    std::chrono::milliseconds budget;
  };
  using namespace std::chrono;
  const Case cases[] = {
      {0, 2min},
      {1, 2min},
      {16 * 1024, 2min + 1s},
      {24 * 1024, 2min + 1500ms},
      {100u << 20, 2min + 6400s},
      {1u << 30, 2min + 65536s},
  };
  for (const Case& c : cases) EXPECT_EQ(download_budget(c.size), c.budget) << c.size;
}

TEST(VerifyPackage, ChecksTheSizeFirstThenTheChecksum) {
  struct Case {
    std::string name;
    DownloadedPackage downloaded;
    std::string answer;  // "ok" or the message
  };
  const ToolPackage package = signed_package(8, "abcdefgh");
  const std::string other = sha256_hex("abcdefgX");
  // Each DownloadedPackage named: from the bare braces, GCC 12 at -O3 takes its checksum for possibly
  // uninitialized (-Wmaybe-uninitialized), which a Release build refuses.
  const Case cases[] = {
      {"the signed size and checksum", DownloadedPackage{8, package.sha256, {}}, "ok"},
      {"one byte short", DownloadedPackage{7, package.sha256, {}}, kShorter},
      {"one byte over", DownloadedPackage{9, package.sha256, {}}, kShorter},
      {"nothing", DownloadedPackage{0, sha256_hex(""), {}}, kShorter},
      {"another checksum", DownloadedPackage{8, other, {}}, kChecksum},
      {"the checksum in capitals", DownloadedPackage{8, "A" + package.sha256.substr(1), {}}, kChecksum},
      {"short and another checksum", DownloadedPackage{7, other, {}}, kShorter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified = verify_package(c.downloaded, package, kName);
    EXPECT_EQ(verified ? "ok" : verified.error(), c.answer);
  }
}

// How the package server answers.
enum class Answer { whole, endless, short_by_one, not_found, stalls, drips, steady };

TEST(DownloadPackage, ThroughTheLibcurlFetcherStopsAtTheSignedSizeAndKeepsItsMessages) {
  struct Case {
    std::string name;
    Answer answer;
    std::string result;                                    // "ok {size}" or the message
    std::optional<std::chrono::milliseconds> budget = {};  // the download's own from its size unless given
  };
  const std::string image = testing::pattern(200'000);
  const std::string slow = "The download of Tool vantor was too slow to end in the time its size allows." + kNothing;
  const Case cases[] = {
      {"the whole package", Answer::whole, "ok " + std::to_string(image.size())},
      {"an endless answer", Answer::endless, kLarger},
      {"one byte short", Answer::short_by_one, kShorter},
      {"not found", Answer::not_found, "Could not fetch from 127.0.0.1: it answered with status 404."},
      {"a few bytes, then nothing", Answer::stalls, "Could not fetch from 127.0.0.1: the answer took too long."},
      // Half a KiB a second, below the download low-speed limit (1 KiB a second, for a second here).
      {"a mirror that drips", Answer::drips, "Could not fetch from 127.0.0.1: the answer took too long."},
      // Some 100 KiB a second, well above the low-speed limit, for about two seconds.
      {"a steady mirror within the budget", Answer::steady, "ok " + std::to_string(image.size())},
      {"a steady mirror slower than the budget", Answer::steady, slow, 700ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> extra_bytes_sent{0};  // of an endless answer, after the image
    std::atomic<bool> endless_answer_ended{false};
    testing::HttpsServer server;
    server.handle("/vantor.dmg", [&](const httplib::Request&, httplib::Response& response) {
      std::string body = image;
      switch (c.answer) {
        case Answer::whole:
          break;
        case Answer::short_by_one:
          body.pop_back();
          break;
        case Answer::not_found:
          response.status = 404;
          return;
        case Answer::endless:
          response.set_chunked_content_provider("application/octet-stream",
                                                [&, body](std::size_t offset, httplib::DataSink& sink) {
                                                  if (offset == 0) return sink.write(body.data(), body.size());
                                                  const std::string zeros(65536, '\0');
                                                  if (!sink.write(zeros.data(), zeros.size())) {
                                                    endless_answer_ended = true;
                                                    return false;
                                                  }
                                                  extra_bytes_sent += zeros.size();
                                                  return true;
                                                });
          return;
        case Answer::stalls:
          response.set_content_provider(body.size(), "application/octet-stream",
                                        [&, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset > 0) return server.pause(30s) && false;
                                          return sink.write(body.data(), 16);
                                        });
          return;
        case Answer::drips:
          // 50 bytes every 100 ms, for as long as the image lasts.
          response.set_content_provider(body.size(), "application/octet-stream",
                                        [&, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          if (offset > 0 && !server.pause(100ms)) return false;
                                          return sink.write(body.data() + offset, std::min<std::size_t>(length, 50));
                                        });
          return;
        case Answer::steady:
          // 2 KiB every 20 ms.
          response.set_content_provider(body.size(), "application/octet-stream",
                                        [&, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          if (offset > 0 && !server.pause(20ms)) return false;
                                          return sink.write(body.data() + offset, std::min<std::size_t>(length, 2048));
                                        });
          return;
      }
      response.set_content(body, "application/octet-stream");
    });
    const auto fetcher = make_curl_fetcher(testing::HttpsServer::ca_pem(), testing::stall_options());
    ToolPackage package = signed_package(image.size(), image);
    package.url = server.base() + "/vantor.dmg";
    const TempDir folder;

    const auto started = std::chrono::steady_clock::now();
    const auto downloaded = download_package(
        *fetcher, package, kName, folder.path() / "package.dmg", [](std::uint64_t, std::uint64_t) {},
        c.budget.value_or(download_budget(package.size)));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 20s);
    if (c.budget) {
      EXPECT_GE(took, *c.budget);
      EXPECT_LT(took, *c.budget + 1s) << "ended with the first bytes past the budget";
    }
    std::string result;
    if (!downloaded) {
      result = downloaded.error();
    } else if (auto verified = verify_package(*downloaded, package, kName); !verified) {
      result = verified.error();
    } else {
      result = "ok " + std::to_string(downloaded->size);
    }
    EXPECT_EQ(result, c.result);
    if (c.answer == Answer::endless) {
      // The download stopped as soon as it grew past the signed size, so the server's writes failed.
      for (int wait = 0; wait < 100 && !endless_answer_ended; ++wait) std::this_thread::sleep_for(50ms);
      EXPECT_TRUE(endless_answer_ended);
      EXPECT_LT(extra_bytes_sent.load(), 32u << 20);
      EXPECT_EQ(testing::read_file(folder.path() / "package.dmg"), image) << "not a byte past the signed size";
    }
  }
}

}  // namespace
}  // namespace quillbeat
