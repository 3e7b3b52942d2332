/*
 * Streams a package to a newly created file while counting and hashing it, then compares the
 * totals with the signed size and checksum. download_package stops a transfer as soon as it would
 * pass the signed size, but lets a short one end normally. Judging that result is left to
 * verify_package, so a successful download is not yet a verified one.
 */
#include "core/download.h"

#include "core/os/os.h"
#include "core/sha256.h"

#include <optional>

namespace quillbeat {
namespace {

std::string nothing_installed(std::string sentence) { return sentence + " Nothing was installed."; }

// Passes the count on at the start, then at most once per interval while the download runs.
class ProgressThrottle {
 public:
  ProgressThrottle(const ProgressSink& sink, std::uint64_t total) : sink_(sink), total_(total) {
    // The opening report also starts the clock, so chunks that arrive within the first interval
    // are not reported.
    sink_(0, total_);
    last_ = std::chrono::steady_clock::now();
  }
  // The whole count is left to the report made once the transfer has ended well.
  void received(std::uint64_t done) {
    if (done == total_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kProgressInterval) return;
    last_ = now;
    sink_(done, total_);
  }

 private:
  // Held by reference, so the sink must outlive the throttle; here both last for one
  // download_package call.
  const ProgressSink& sink_;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

std::expected<DownloadedPackage, std::string> download_package(Fetcher& fetcher, const AppPackage& package,
                                                               std::string_view name,
                                                               const std::filesystem::path& destination,
                                                               const ProgressSink& progress) {
  const std::string tool(name);
  const auto cannot_save = [&](const std::string& reason) {
    return nothing_installed("The download of " + tool + " could not be saved (" + reason + ").");
  };
  // The file is created before any request, so a destination that cannot be used costs no
  // transfer.
  auto file = os::create_exclusive_file(destination);
  if (!file) return std::unexpected(cannot_save(file.error()));

  Sha256 hash;
  std::uint64_t received = 0;
  std::optional<std::string> stopped_because;
  ProgressThrottle throttle(progress, package.size);
  const auto fetched = fetcher.download(package.url, [&](std::string_view chunk) {
    // Compared against the room left, which cannot wrap because received never passes the size.
    // With size 100 and 90 received, a chunk of 11 exceeds the 10 left and is refused before any
    // of it is written.
    if (chunk.size() > package.size - received) {
      stopped_because = nothing_installed("The download of " + tool + " is larger than its signed size.");
      return false;
    }
    if (auto written = file->write(chunk); !written) {
      stopped_because = cannot_save(written.error());
      return false;
    }
    // Hashed and counted only after the write succeeded, so both totals describe the bytes handed
    // to the file.
    hash.add(chunk);
    received += chunk.size();
    throttle.received(received);
    return true;
  });
  // Looked at before the transfer's own result, so the specific reason for stopping wins over
  // whatever the fetcher reports.
  if (stopped_because) return std::unexpected(*stopped_because);
  if (!fetched) return std::unexpected(fetched.error());
  // Closing can still report a failed write, so it must succeed before completion is announced.
  if (auto closed = file->close(); !closed) return std::unexpected(cannot_save(closed.error()));
  if (received == package.size) progress(received, package.size);
  return DownloadedPackage{.size = received, .sha256 = hash.finish()};
}

std::expected<void, std::string> verify_package(const DownloadedPackage& downloaded, const AppPackage& package,
                                                std::string_view name) {
  const std::string tool(name);
  // Size goes first, so a cut-off download is reported as ended early rather than as a checksum
  // mismatch.
  if (downloaded.size != package.size) {
    return std::unexpected(nothing_installed("The download of " + tool + " ended before its signed size."));
  }
  if (downloaded.sha256 != package.sha256) {
    return std::unexpected(nothing_installed("The download of " + tool + " does not match its signed checksum."));
  }
  return {};
}

}  // namespace quillbeat
