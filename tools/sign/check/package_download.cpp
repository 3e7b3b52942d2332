/*
 * Streams one package into a newly created file and hashes what it stores, chunk by chunk in the
 * fetcher's callback. The callback ends the transfer by returning false, after leaving either a
 * sentence in stopped_because or the over_the_cap mark. Both are looked at before the fetcher's
 * own result, so a stop asked for here is not reported as a failed transfer. Length and hash go
 * back unjudged, for the caller to compare.
 */
#include "package_download.h"

#include "core/os/os.h"
#include "core/trust/sha256.h"

#include <algorithm>
#include <optional>

namespace quillbeat::sign {
namespace {

std::string not_saved(const std::string& detail) {
  return "the download could not be saved in the check's own folder (" + detail + ").";
}

}  // namespace

std::expected<CheckedDownload, std::string> download_for_check(Fetcher& fetcher, const ToolPackage& package,
                                                               const std::filesystem::path& file,
                                                               std::chrono::milliseconds budget,
                                                               const ReceivedSink& received) {
  auto output = os::create_exclusive_file(file);
  if (!output) return std::unexpected(not_saved(output.error()));
  const auto deadline = std::chrono::steady_clock::now() + budget;
  Sha256 hash;
  std::uint64_t count = 0;
  std::optional<std::string> stopped_because;
  bool over_the_cap = false;
  const auto fetched = fetcher.download(package.url, [&](std::string_view chunk) {
    if (std::chrono::steady_clock::now() > deadline) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budget).count();
      stopped_because = "the download did not end within " + std::to_string(seconds) +
                        " seconds, the time a package of " + with_thousands(package.size) + " bytes is given.";
      return false;
    }
    // An empty chunk brings no bytes, but it has let the deadline above be tested while the
    // transfer stalls.
    if (chunk.empty()) return true;
    // The min keeps the subtraction from wrapping once count has passed the size. With size 10 and
    // count 8, a chunk of 5 has room for 2: two bytes are stored and count becomes 13, after which
    // room stays 0.
    const std::uint64_t room = package.size - std::min(count, package.size);
    const std::string_view stored =
        chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, chunk.size())));
    if (!stored.empty()) {
      if (auto written = output->write(stored); !written) {
        stopped_because = not_saved(written.error());
        return false;
      }
      hash.add(stored);
    }
    count += chunk.size();
    received(count);
    if (count <= kLargestListedSize) return true;
    over_the_cap = true;
    return false;
  });
  if (stopped_because) return std::unexpected(*stopped_because);
  if (!over_the_cap && !fetched) return std::unexpected(fetched.error());
  // Closing can still report a failed write, so success is given only after it.
  if (auto closed = output->close(); !closed) return std::unexpected(not_saved(closed.error()));
  return CheckedDownload{.size = count, .sha256 = hash.finish()};
}

}  // namespace quillbeat::sign
