// The release check's download of one package: streamed into a new file (mode 0600, never through a
// link), but only up to the row's size; what comes past it is counted, never stored, up to the most a
// manifest may list, so that the size sentence can name the real size while the disk holds at most
// the row's bytes. Ended by the package's whole-download budget (download_budget.h). Safe from many
// threads, each with its own file.
#pragma once

#include "release_check.h"

#include "core/catalogue/manifest.h"
#include "core/net/fetch.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace quillbeat::sign {

// The download stops counting beyond the largest size a manifest may list.
inline constexpr std::uint64_t kLargestListedSize = std::uint64_t{1} << 30;

// What arrived: its length (more than kLargestListedSize: at least that much, the rest not fetched)
// and the SHA-256 of what was stored (the whole file when its length is the row's).
struct CheckedDownload {
  std::uint64_t size = 0;
  std::string sha256;
};

// Downloads `package.url` into `file`, telling `received` the bytes so far. Failures: the fetcher's
// own message; "the download could not be saved in the check's own folder ({detail})."; or, past the
// budget, "the download did not end within {seconds} seconds, the time a package of {size} bytes is
// given."
[[nodiscard]] std::expected<CheckedDownload, std::string> download_for_check(Fetcher& fetcher,
                                                                             const ToolPackage& package,
                                                                             const std::filesystem::path& file,
                                                                             std::chrono::milliseconds budget,
                                                                             const ReceivedSink& received);

}  // namespace quillbeat::sign
