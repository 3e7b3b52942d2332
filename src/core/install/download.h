// Downloading a tool's package: streamed to a file as the bytes arrive, counted and hashed with
// SHA-256 on the way (on a thread of the download's own, background_sha256.h, so that the fetcher's
// thread only writes and copies them), and stopped as soon as more than the signed size has arrived,
// so memory does not grow with the package. A connection that breaks is resumed at once, where it broke, and a
// download that stopped before its end is resumed from its partial (partials.h) by the next one. Then
// the check of the count and the checksum, always of the whole file, against the signed ones.
// A call uses only its own files and the fetcher (which takes concurrent calls): safe from many threads.
#pragma once

#include "core/catalogue/manifest.h"
#include "core/install/cancel_flag.h"
#include "core/install/partials.h"
#include "core/net/fetch.h"

#include <array>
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

// A connection that breaks after bytes came is resumed at once, after each of these pauses in turn;
// after the last the download fails with the fetcher's sentence.
inline constexpr std::array<std::chrono::milliseconds, 3> kResumePauses{
    std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

// Told the bytes received so far and the signed size: once with 0 as the download starts, then as
// bytes arrive but at most once per kProgressInterval, and once with done equal to total when the
// download ended having received exactly the signed size. `done` never decreases.
using ProgressSink = std::function<void(std::uint64_t done, std::uint64_t total)>;

// What arrived: its length, its SHA-256 as 64 lower-case hexadecimal characters, and the file that
// holds it.
struct DownloadedPackage {
  std::uint64_t size = 0;
  std::string sha256;
  std::filesystem::path file;
};

// Streams `package.url` through `fetcher` into `destination`, a new file created exclusively (mode
// 0600, never through a link). On failure the file may hold part of the download; the caller removes
// its folder. A connection that breaks after some bytes came is asked at once for the rest ("Range"
// with "If-Range" set to the answer's validator) after each of kResumePauses: a 206 whose Content-Range
// runs from the bytes held to the signed size appends; a 200 starts again from byte 0, as does, once,
// any other answer (a part elsewhere, a 416, an answer refused before its body). Messages (install_sentences.h), {name}
// being the tool's name: download_too_large (stopped at once), download_too_slow (stopped with the first bytes that
// arrive once `budget` has passed since the start; a mirror that sends nothing at all is ended by the low-speed abort
// before that), download_not_saved with the system's text, or the fetcher's own message when the transfer fails,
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

// As download_package, into the package's partial `files`: what a download that stopped before its end
// kept there (kept_partial) is hashed first and only the rest is asked for, and its budget is
// download_budget of the bytes still to come. A download from byte 0 whose answer gives a validator
// keeps it beside the part; one whose answer gives none goes into `fallback` instead (nothing could
// resume it). On failure the part stays for the next download (one that grew past the signed size goes).
[[nodiscard]] std::expected<DownloadedPackage, std::string> resume_package(
    Fetcher& fetcher, const ToolPackage& package, std::string_view name, const PartialFiles& files,
    const std::filesystem::path& fallback, const ProgressSink& progress, const CancelFlag* cancel = nullptr);

// The received size must equal the signed size and the checksum the signed one, else
// download_too_short's or download_wrong_checksum's sentence (install_sentences.h).
[[nodiscard]] std::expected<void, std::string> verify_package(const DownloadedPackage& downloaded,
                                                              const ToolPackage& package, std::string_view name);

}  // namespace quillbeat
