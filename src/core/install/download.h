// Downloading a tool's package: streamed to a new file as the bytes arrive, counted and hashed with
// SHA-256 on the way, and stopped as soon as more than the signed size has arrived, so memory does
// not grow with the package. Then the check of the count and the checksum against the signed ones.
// A call uses only its own file and the fetcher (which takes concurrent calls): safe from many threads.
#pragma once

#include "core/catalogue/manifest.h"
#include "core/install/cancel_flag.h"
#include "core/net/fetch.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillbeat {

// Progress reports come at most this often, apart from the first and the last.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// A download's whole budget: kDownloadBudgetBase, and its signed size at kDownloadBudgetPace bytes a
// second. 16 KiB a second (128 kbit/s) is slower than any line a person downloads a tool over, so an
// honest slow line is never cut; the base covers connecting, the handshake and redirects. A mirror
// that sends just fast enough to pass the low-speed abort (1 KiB a second) is ended all the same:
// the largest package, 1 GiB, gets some 18 hours instead of 12 days, a 100 MiB one 1 hour 49 minutes.
inline constexpr std::chrono::milliseconds kDownloadBudgetBase = std::chrono::minutes(2);
inline constexpr std::uint64_t kDownloadBudgetPace = 16 * 1024;

// The budget for a download of `size` bytes, as above.
[[nodiscard]] constexpr std::chrono::milliseconds download_budget(std::uint64_t size) {
  return kDownloadBudgetBase + std::chrono::milliseconds(size / kDownloadBudgetPace * 1000 +
                                                         size % kDownloadBudgetPace * 1000 / kDownloadBudgetPace);
}

// Told the bytes received so far and the signed size: once with 0 as the download starts, then as
// bytes arrive but at most once per kProgressInterval, and once with done equal to total when the
// download ended having received exactly the signed size. `done` never decreases.
using ProgressSink = std::function<void(std::uint64_t done, std::uint64_t total)>;

// What arrived: its length and its SHA-256 as 64 lower-case hexadecimal characters.
struct DownloadedPackage {
  std::uint64_t size = 0;
  std::string sha256;
};

// Streams `package.url` through `fetcher` into `destination`, a new file created exclusively (mode
// 0600, never through a link). On failure the file may hold part of the download; the caller removes
// its folder. Messages (install_sentences.h), {name} being the tool's name: download_too_large (stopped
// at once), download_too_slow (stopped with the first bytes that arrive once `budget` has passed since
// the start; a mirror that sends nothing at all is ended by the low-speed abort before that),
// download_not_saved with the system's text, or the fetcher's own message when the transfer fails,
// unchanged: also for a mirror that drips, slower on average than the fetcher's download low-speed
// limit (FetchOptions: 1 KiB a second for a minute). A set `cancel` stops the transfer with the next
// chunk, empty ones included, with install_sentences::cancelled.
[[nodiscard]] std::expected<DownloadedPackage, std::string> download_package(
    Fetcher& fetcher, const ToolPackage& package, std::string_view name, const std::filesystem::path& destination,
    const ProgressSink& progress, std::chrono::milliseconds budget, const CancelFlag* cancel = nullptr);

// As above, with download_budget(package.size) as the budget.
[[nodiscard]] std::expected<DownloadedPackage, std::string> download_package(
    Fetcher& fetcher, const ToolPackage& package, std::string_view name, const std::filesystem::path& destination,
    const ProgressSink& progress, const CancelFlag* cancel = nullptr);

// The received size must equal the signed size and the checksum the signed one, else
// download_too_short's or download_wrong_checksum's sentence (install_sentences.h).
[[nodiscard]] std::expected<void, std::string> verify_package(const DownloadedPackage& downloaded,
                                                              const ToolPackage& package, std::string_view name);

}  // namespace quillbeat
