#include "core/install/download.h"

#include "core/install/install_sentences.h"
#include "core/os/os.h"
#include "core/trust/sha256.h"

#include <optional>

namespace quillbeat {
namespace {

// Passes the count on at the start, then at most once per interval while the download runs.
class ProgressThrottle {
 public:
  ProgressThrottle(const ProgressSink& sink, std::uint64_t total) : sink_(sink), total_(total) {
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
  const ProgressSink& sink_;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

std::expected<DownloadedPackage, std::string> download_package(
    Fetcher& fetcher, const ToolPackage& package, std::string_view name, const std::filesystem::path& destination,
    const ProgressSink& progress, std::chrono::milliseconds budget, const CancelFlag* cancel) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  auto file = os::create_exclusive_file(destination);
  if (!file) return std::unexpected(install_sentences::download_not_saved(name, file.error()));

  Sha256 hash;
  std::uint64_t received = 0;
  std::optional<std::string> stopped_because;
  ProgressThrottle throttle(progress, package.size);
  const auto fetched = fetcher.download(package.url, [&](std::string_view chunk) {
    if (is_cancelled(cancel)) {
      stopped_because = install_sentences::cancelled(name);
      return false;
    }
    if (chunk.size() > package.size - received) {
      stopped_because = install_sentences::download_too_large(name);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      stopped_because = install_sentences::download_too_slow(name);
      return false;
    }
    if (auto written = file->write(chunk); !written) {
      stopped_because = install_sentences::download_not_saved(name, written.error());
      return false;
    }
    hash.add(chunk);
    received += chunk.size();
    throttle.received(received);
    return true;
  });
  if (stopped_because) return std::unexpected(*stopped_because);
  if (!fetched) return std::unexpected(fetched.error());
  if (auto closed = file->close(); !closed)
    return std::unexpected(install_sentences::download_not_saved(name, closed.error()));
  if (received == package.size) progress(received, package.size);
  return DownloadedPackage{.size = received, .sha256 = hash.finish()};
}

std::expected<DownloadedPackage, std::string> download_package(Fetcher& fetcher, const ToolPackage& package,
                                                               std::string_view name,
                                                               const std::filesystem::path& destination,
                                                               const ProgressSink& progress, const CancelFlag* cancel) {
  return download_package(fetcher, package, name, destination, progress, download_budget(package.size), cancel);
}

std::expected<void, std::string> verify_package(const DownloadedPackage& downloaded, const ToolPackage& package,
                                                std::string_view name) {
  if (downloaded.size != package.size) return std::unexpected(install_sentences::download_too_short(name));
  if (downloaded.sha256 != package.sha256) return std::unexpected(install_sentences::download_wrong_checksum(name));
  return {};
}

}  // namespace quillbeat
