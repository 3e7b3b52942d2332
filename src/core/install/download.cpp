#include "core/install/download.h"

#include "core/install/install_sentences.h"
#include "core/net/content_range.h"
#include "core/net/fetch_sentences.h"
#include "core/os/os.h"
#include "core/trust/background_sha256.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>

namespace quillbeat {
namespace {

// Passes the count on at the start, then at most once per interval while the download runs; never a
// count below one already told.
class ProgressThrottle {
 public:
  ProgressThrottle(const ProgressSink& sink, std::uint64_t total) : sink_(sink), total_(total) {
    sink_(0, total_);
    last_ = std::chrono::steady_clock::now();
  }
  // The whole count is left to the report made once the transfer has ended well.
  void received(std::uint64_t done) {
    if (done == total_ || done <= told_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kProgressInterval) return;
    last_ = now;
    told_ = done;
    sink_(done, total_);
  }

 private:
  const ProgressSink& sink_;
  std::uint64_t total_;
  std::uint64_t told_ = 0;
  std::chrono::steady_clock::time_point last_;
};

// Where a download keeps its bytes. With `partial`, a download whose answer names a validator goes
// into the partial's part (which then outlasts it), any other into `fallback`; without, all into
// `fallback`.
struct Place {
  const PartialFiles* partial = nullptr;
  std::filesystem::path fallback;
};

// How a download's file is opened: made anew, or to write after what it holds.
enum class Opening { anew, after_its_end };

// Adds the bytes of `file` to `hash`; false when they cannot all be read.
bool hash_file(const std::filesystem::path& file, std::uint64_t bytes, BackgroundSha256& hash) {
  std::ifstream in(file, std::ios::binary);
  std::string buffer(1 << 16, '\0');
  std::uint64_t read = 0;
  while (read < bytes) {
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), bytes - read));
    in.read(buffer.data(), want);
    if (in.gcount() != want) return false;
    hash.add(std::string_view(buffer.data(), static_cast<std::size_t>(want)));
    read += static_cast<std::uint64_t>(want);
  }
  return true;
}

// Waits `pause`, looking at the cancel every 50 ms; false when it was cancelled.
bool pause_unless_cancelled(std::chrono::milliseconds pause, const CancelFlag* cancel) {
  const auto end = std::chrono::steady_clock::now() + pause;
  while (std::chrono::steady_clock::now() < end) {
    if (is_cancelled(cancel)) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50),
                                                                              end - std::chrono::steady_clock::now()));
  }
  return !is_cancelled(cancel);
}

std::expected<DownloadedPackage, std::string> download_to(Fetcher& fetcher, const ToolPackage& package,
                                                          std::string_view name, const Place& place, KeptPartial kept,
                                                          const ProgressSink& progress,
                                                          std::optional<std::chrono::milliseconds> budget,
                                                          const CancelFlag* cancel) {
  // Made anew whenever the download starts again from byte 0. It hashes on a thread of its own, so that
  // the fetcher's thread, which receives every transfer's bytes, only writes and copies them.
  std::optional<BackgroundSha256> hash;
  hash.emplace();
  // The partial's bytes go into the hash first, so that the hash is always of the whole file.
  if (kept.bytes > 0 && !hash_file(place.partial->part, kept.bytes, *hash)) {
    remove_partial(*place.partial);
    hash.emplace();
    kept = {};
  }
  std::uint64_t received = kept.bytes;
  std::string validator = kept.validator;
  std::filesystem::path target = kept.bytes > 0 ? place.partial->part : place.fallback;
  const auto deadline = std::chrono::steady_clock::now() + budget.value_or(download_budget(package.size - received));
  ProgressThrottle throttle(progress, package.size);

  std::size_t resumed = 0;
  bool started_again = false;
  for (;;) {
    std::uint64_t held = received;  // what the file holds as this request goes out
    std::optional<os::OutputFile> file;
    std::optional<std::string> stopped_because;
    const auto open = [&](Opening how) {
      auto opened = how == Opening::after_its_end ? os::open_appending_file(target) : os::create_exclusive_file(target);
      if (!opened) {
        stopped_because = install_sentences::download_not_saved(name, opened.error());
        return false;
      }
      file.emplace(std::move(*opened));
      return true;
    };
    // Without a partial the file is there before anything is fetched, so nothing is fetched for nothing.
    if (held == 0 && place.partial == nullptr && !open(Opening::anew)) {
      return std::unexpected(*stopped_because);
    }
    bool answered = false;
    bool start_again = false;
    const auto on_answer = [&](const Fetcher::Answer& answer) {
      answered = true;
      if (held > 0 && answer.status == 206) {
        const auto range = read_content_range(answer.content_range);
        // Only the rest appends; a part that lies elsewhere is asked for once more from byte 0.
        if (!range || range->first != held || range->last + 1 != package.size || range->total != package.size) {
          start_again = true;
          return false;
        }
        return open(Opening::after_its_end);
      }
      validator = answer.validator;
      if (held > 0) {
        // A 200: the server ignores ranges or the body changed, so this is the whole body, from byte 0.
        std::error_code removed;
        std::filesystem::remove(target, removed);
        hash.emplace();
        received = 0;
        held = 0;
        if (place.partial == nullptr) return open(Opening::anew);
      }
      if (place.partial == nullptr) return true;
      // The validator is in place before the part, so that a part never stands without one.
      remove_partial(*place.partial);
      const bool resumable = plain_validator(validator) && keep_validator(*place.partial, validator);
      target = resumable ? place.partial->part : place.fallback;
      return open(Opening::anew);
    };
    const auto on_chunk = [&](std::string_view chunk) {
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
      if (chunk.empty()) return true;
      if (auto written = file->write(chunk); !written) {
        stopped_because = install_sentences::download_not_saved(name, written.error());
        return false;
      }
      hash->add(chunk);
      received += chunk.size();
      throttle.received(received);
      return true;
    };
    const Fetcher::From from{.first_byte = held, .validator = held > 0 ? validator : std::string()};
    const auto fetched = fetcher.download(package.url, from, on_answer, on_chunk);
    const auto closed = file ? file->close() : std::expected<void, std::string>();
    const bool in_partial = place.partial != nullptr && target == place.partial->part;
    if (stopped_because) {
      // What came with more than the signed size is not worth keeping.
      if (in_partial && *stopped_because == install_sentences::download_too_large(name)) remove_partial(*place.partial);
      return std::unexpected(*stopped_because);
    }
    // A ranged request answered with anything but the rest (a 200, a part elsewhere, a 416): once
    // more from byte 0.
    const bool refused_range =
        held > 0 && (start_again || (!fetched && !answered && fetch_sentences::names_a_status(fetched.error())));
    if (refused_range && !started_again) {
      started_again = true;
      std::error_code removed;
      std::filesystem::remove(target, removed);
      if (in_partial) remove_partial(*place.partial);
      target = place.fallback;
      hash.emplace();
      received = 0;
      continue;
    }
    if (!fetched) {
      // A connection that broke after bytes came is asked for the rest at once, a few times.
      const bool broke = answered && received > held;
      if (!broke || resumed == kResumePauses.size() || !plain_validator(validator)) {
        return std::unexpected(fetched.error());
      }
      if (!pause_unless_cancelled(kResumePauses[resumed++], cancel)) {
        return std::unexpected(install_sentences::cancelled(name));
      }
      continue;
    }
    if (!closed) return std::unexpected(install_sentences::download_not_saved(name, closed.error()));
    if (!file && !open(Opening::anew)) return std::unexpected(*stopped_because);
    if (received == package.size) progress(received, package.size);
    return DownloadedPackage{.size = received, .sha256 = hash->finish(), .file = target};
  }
}

}  // namespace

std::expected<DownloadedPackage, std::string> download_package(
    Fetcher& fetcher, const ToolPackage& package, std::string_view name, const std::filesystem::path& destination,
    const ProgressSink& progress, std::chrono::milliseconds budget, const CancelFlag* cancel) {
  return download_to(fetcher, package, name, Place{.fallback = destination}, {}, progress, budget, cancel);
}

std::expected<DownloadedPackage, std::string> download_package(Fetcher& fetcher, const ToolPackage& package,
                                                               std::string_view name,
                                                               const std::filesystem::path& destination,
                                                               const ProgressSink& progress, const CancelFlag* cancel) {
  return download_to(fetcher, package, name, Place{.fallback = destination}, {}, progress,
                     download_budget(package.size), cancel);
}

std::expected<DownloadedPackage, std::string> resume_package(Fetcher& fetcher, const ToolPackage& package,
                                                             std::string_view name, const PartialFiles& files,
                                                             const std::filesystem::path& fallback,
                                                             const ProgressSink& progress, const CancelFlag* cancel) {
  const KeptPartial kept = kept_partial(files, package.size);
  return download_to(fetcher, package, name, Place{.partial = &files, .fallback = fallback}, kept, progress,
                     std::nullopt, cancel);
}

std::expected<void, std::string> verify_package(const DownloadedPackage& downloaded, const ToolPackage& package,
                                                std::string_view name) {
  if (downloaded.size != package.size) return std::unexpected(install_sentences::download_too_short(name));
  if (downloaded.sha256 != package.sha256) return std::unexpected(install_sentences::download_wrong_checksum(name));
  return {};
}

}  // namespace quillbeat
