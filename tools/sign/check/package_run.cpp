#include "package_run.h"

#include "progress.h"

#include "core/os/os.h"
#include "core/os/owned_folder.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace quillbeat::sign {
namespace {

// Downloads at once: enough to keep one HTTP/2 connection busy across each package's own round trip
// and content check, few enough that the disk holds only a handful of packages at a time.
constexpr std::size_t kPackagesAtOnce = 6;

// The fetcher the package checks download through: once the check is interrupted, every download
// stops at its next chunk, or within about a second when none comes (the fetcher's empty chunk).
class StoppableFetcher final : public Fetcher {
 public:
  StoppableFetcher(Fetcher& fetcher, const Interruption& interruption)
      : fetcher_(fetcher), interruption_(interruption) {}

  std::expected<std::string, std::string> fetch(const std::string& address, std::size_t limit) override {
    return fetcher_.fetch(address, limit);
  }
  using Fetcher::download;
  std::expected<void, std::string> download(const std::string& address, const From& from, const AnswerSink& answer,
                                            const ChunkSink& sink) override {
    return fetcher_.download(address, from, answer,
                             [&](std::string_view chunk) { return !interruption_.requested() && sink(chunk); });
  }

 private:
  Fetcher& fetcher_;
  const Interruption& interruption_;
};

// Checks the packages a few at a time; once the check is interrupted no further one is started.
void run_jobs(Gathered& gathered, const PackageCheckSetting& setting, const Interruption& interruption) {
  std::vector<PackageJob>& jobs = gathered.jobs;
  std::uint64_t bytes = 0;
  for (const PackageJob& job : jobs) bytes += job.row.package.size;
  Progress progress(jobs.size(), bytes);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < jobs.size() && !interruption.requested(); i = next++) {
      const PackageJob& job = jobs[i];
      std::uint64_t counted = 0;
      PackageVerdict verdict;
      try {
        verdict = check_package(job.row, *job.entry, setting, [&](std::uint64_t done) {
          progress.received(done - counted);
          counted = done;
        });
      } catch (const std::exception& error) {
        verdict.failure = std::string("the check of this package failed (") + error.what() + ").";
      }
      CheckRow& row = gathered.rows[job.report_row];
      row.failure = std::move(verdict.failure);
      row.not_checked = std::move(verdict.not_checked);
      progress.finished(row);
    }
  };
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < std::min(kPackagesAtOnce, jobs.size()); ++i) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    }
    if (workers.empty()) work();
  }
  progress.end();
}

}  // namespace

std::expected<void, std::string> check_packages(Gathered& gathered, Fetcher& fetcher, const Placement& placement,
                                                Interruption& interruption) {
  std::error_code no_temp;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(no_temp);
  if (no_temp) return std::unexpected("cannot find a folder for the downloads: " + no_temp.message());
  const auto scratch = interruption.make_folder(temp, "quillbeat-check-");
  if (!scratch) return std::unexpected("cannot make a folder for the downloads: " + scratch.error());
  const os::OwnedFolder kept(*scratch);
  // This very tool reads Windows installers in a child process; a path that cannot be found makes
  // each installer's row say so.
  const std::filesystem::path self = os::this_program().value_or(std::filesystem::path());
  StoppableFetcher stoppable(fetcher, interruption);
  const PackageCheckSetting setting{.fetcher = stoppable,
                                    .programs = placement.programs,
                                    .budget_fixed_part = placement.budget_fixed_part,
                                    .installer_reader = self,
                                    .scratch = kept.path()};
  run_jobs(gathered, setting, interruption);
  return {};
}

}  // namespace quillbeat::sign
