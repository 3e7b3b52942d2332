// check: the maker's release check. Reads the list, each enabled tool's manifest and details exactly as
// the program does (one thread per tool, as the refresh does), then checks every package of every
// manifest, a few at a time on the fetcher's one connection, and prints the report.
#include "commands.h"
#include "interruption.h"
#include "placement_programs.h"
#include "refused_manifest.h"
#include "release_check.h"

#include "core/catalogue/details.h"
#include "core/catalogue/refresh.h"
#include "core/os/os.h"
#include "core/trust/signed_envelope.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

namespace quillbeat::sign {
namespace {

// Downloads at once: enough to keep one HTTP/2 connection busy across each package's own round trip
// and content check, few enough that the disk holds only a handful of packages at a time.
constexpr std::size_t kPackagesAtOnce = 6;

struct CheckOptions {
  std::string list;
  std::string key;
  std::string channel = "stable";
  std::optional<std::string> ca_file;
  bool json = false;
};

// Each option once; --list and --key required. Nothing for any other form.
std::optional<CheckOptions> read_options(Arguments arguments) {
  std::map<std::string_view, std::string_view> given;
  bool json = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view name = arguments[i];
    if (name == "--json") {
      if (json) return std::nullopt;
      json = true;
      continue;
    }
    const bool known = name == "--list" || name == "--key" || name == "--channel" || name == "--ca";
    if (!known || i + 1 >= arguments.size() || !given.emplace(name, arguments[i + 1]).second) return std::nullopt;
    ++i;
  }
  if (!given.contains("--list") || !given.contains("--key")) return std::nullopt;
  CheckOptions options;
  options.list = std::string(given["--list"]);
  options.key = std::string(given["--key"]);
  options.json = json;
  if (given.contains("--channel")) options.channel = std::string(given["--channel"]);
  if (given.contains("--ca")) options.ca_file = std::string(given["--ca"]);
  return options;
}

// The list at its own address when URL names the file, else at "{base}/latest-{channel}.json" as the
// program builds it; read for the channel exactly as the program reads it.
std::expected<Catalogue, std::string> read_list(const CheckOptions& options, const CatalogueConnection& connection) {
  if (!options.list.ends_with(".json")) return read_signed_list(connection, options.channel);
  auto body = connection.fetcher->fetch(options.list, kSignedBodyLimit);
  if (!body) return std::unexpected(std::move(body.error()));
  auto payload = open_signed(*body, connection.list_key);
  if (!payload) return std::unexpected(std::move(payload.error()));
  return read_catalogue(*payload, options.channel);
}

// One package to check: its row in the report and what the check needs.
struct PackageJob {
  std::size_t report_row = 0;
  PackageRow row;
  const ToolEntry* entry = nullptr;
};

// The details as the program reads them, then their app_id and version against the entry and manifest.
std::optional<std::string> check_details(const CatalogueConnection& connection, const ToolEntry& entry,
                                         const std::string& version) {
  const auto body = connection.fetcher->fetch(*entry.info_url, kSignedBodyLimit);
  if (!body) return body.error();
  const auto payload = open_signed(*body, connection.list_key);
  if (!payload) return std::string(kDetailsRefusedMessage);
  if (payload->is_object()) {
    const auto app_id = payload->find("app_id");
    if (app_id != payload->end() && app_id->is_string() && app_id->get<std::string>() != entry.id) {
      return "the details are for app_id " + app_id->get<std::string>() + "; the entry's id is " + entry.id + ".";
    }
  }
  const auto details = read_details(*payload, entry.id);
  if (!details) return details.error();
  if (!version.empty() && details->version != version) {
    return "the details say version " + details->version + "; the manifest says " + version + ".";
  }
  return std::nullopt;
}

ToolReading read_tool(const CatalogueConnection& connection, const ToolEntry& entry) {
  ToolReading reading;
  std::string version;
  const auto payload = open_manifest(connection, entry);
  if (!payload) {
    reading.rows.push_back(document_row(RowKind::kManifest, entry, std::string(), payload.error()));
  } else if (auto manifest = read_manifest(*payload, entry); !manifest) {
    read_refused_manifest(*payload, entry, manifest.error(), reading);
    if (!reading.rows.empty()) version = reading.rows.front().version;
  } else {
    version = manifest->version;
    for (PackageRow& row : manifest->packages) {
      reading.packages.emplace_back(reading.rows.size(), row);
      reading.rows.push_back(package_row(entry, version, row));
    }
  }
  if (entry.info_url) {
    if (auto failure = check_details(connection, entry, version)) {
      reading.rows.push_back(document_row(RowKind::kDetails, entry, version, std::move(*failure)));
    }
  }
  return reading;
}

// Progress on standard error: one line per package when it is not a terminal, else one line kept
// up to date, redrawn for received bytes at most every kRedrawInterval (they are told from the
// fetcher's transfer thread, chunk by chunk).
class Progress {
 public:
  Progress(std::size_t packages, std::uint64_t bytes)
      : packages_(packages), bytes_(bytes), terminal_(::isatty(STDERR_FILENO) == 1) {}

  void received(std::uint64_t more) {
    const std::lock_guard lock(mutex_);
    done_bytes_ += more;
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - drawn_ < kRedrawInterval) return;
    drawn_ = now;
    draw();
  }
  void finished(const CheckRow& row) {
    const std::lock_guard lock(mutex_);
    ++done_packages_;
    if (terminal_) {
      draw();
      return;
    }
    std::cerr << "quillbeat-sign: " << done_packages_ << " of " << packages_ << " " << (row.failure ? "FAIL" : "ok")
              << " " << row.id << " " << row.platform << " " << row.architecture << " " << row.filename << '\n';
  }
  void end() {
    if (terminal_ && packages_ > 0) std::cerr << '\n';
  }

 private:
  void draw() {
    std::cerr << "\rquillbeat-sign: checked " << done_packages_ << " of " << packages_ << " packages, "
              << with_thousands(done_bytes_ >> 20) << " of " << with_thousands(bytes_ >> 20) << " MiB" << std::flush;
  }

  std::mutex mutex_;
  std::size_t packages_;
  std::uint64_t bytes_;
  bool terminal_;
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  std::size_t done_packages_ = 0;
  std::uint64_t done_bytes_ = 0;
  std::chrono::steady_clock::time_point drawn_;
};

// The fetcher the package checks download through: once the check is interrupted, every download
// stops at its next chunk.
class StoppableFetcher final : public Fetcher {
 public:
  StoppableFetcher(Fetcher& fetcher, const Interruption& interruption)
      : fetcher_(fetcher), interruption_(interruption) {}

  std::expected<std::string, std::string> fetch(const std::string& address, std::size_t limit) override {
    return fetcher_.fetch(address, limit);
  }
  std::expected<void, std::string> download(const std::string& address, const ChunkSink& sink) override {
    return fetcher_.download(address,
                             [&](std::string_view chunk) { return !interruption_.requested() && sink(chunk); });
  }

 private:
  Fetcher& fetcher_;
  const Interruption& interruption_;
};

// Removes the check's scratch folder when it goes.
class Scratch {
 public:
  explicit Scratch(std::filesystem::path path) : path_(std::move(path)) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Checks the packages a few at a time; once the check is interrupted no further one is started.
void check_packages(std::vector<PackageJob>& jobs, std::vector<CheckRow>& rows, const PackageCheckSetting& setting,
                    const Interruption& interruption) {
  std::uint64_t bytes = 0;
  for (const PackageJob& job : jobs) bytes += job.row.package.size;
  Progress progress(jobs.size(), bytes);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < jobs.size() && !interruption.requested(); i = next++) {
      const PackageJob& job = jobs[i];
      std::uint64_t counted = 0;
      std::optional<std::string> failure;
      try {
        failure = check_package(job.row, *job.entry, setting, [&](std::uint64_t done) {
          progress.received(done - counted);
          counted = done;
        });
      } catch (const std::exception& error) {
        failure = std::string("the check of this package failed (") + error.what() + ").";
      }
      rows[job.report_row].failure = std::move(failure);
      progress.finished(rows[job.report_row]);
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

int run_check(Arguments arguments) {
  const std::optional<CheckOptions> options = read_options(arguments);
  if (!options) return kExitUsage;
  // Before any thread starts, so that every thread holds the signals.
  Interruption interruption;
  if (!from_word<Channel>(options->channel))
    return fail("the channel must be stable or early, as the program's settings allow");

  std::string extra_ca;
  if (options->ca_file) {
    const auto pem = read_input(*options->ca_file, kKeyFileLimit);
    if (!pem) return fail(pem.error());
    if (pem->size() > kKeyFileLimit) return fail(*options->ca_file + " is larger than 64 KiB");
    extra_ca = *pem;
  }
  std::string base = options->list;
  while (base.ends_with('/')) base.pop_back();
  const CatalogueConnection connection{
      .base = base, .list_key = options->key, .fetcher = make_curl_fetcher(std::move(extra_ca))};
  const auto catalogue = read_list(*options, connection);
  if (!catalogue) return fail(catalogue.error());

  std::vector<const ToolEntry*> enabled;
  for (const ToolEntry& entry : catalogue->apps) {
    if (entry.enabled) enabled.push_back(&entry);
  }
  // Every tool's documents at once, as the refresh reads them.
  std::vector<ToolReading> readings(enabled.size());
  {
    std::vector<std::jthread> readers;
    for (std::size_t i = 0; i < enabled.size(); ++i) {
      const auto read = [&, i] { readings[i] = read_tool(connection, *enabled[i]); };
      try {
        readers.emplace_back(read);
      } catch (const std::system_error&) {
        read();
      }
    }
  }

  std::vector<CheckRow> rows;
  std::vector<PackageJob> jobs;
  for (std::size_t i = 0; i < enabled.size(); ++i) {
    const std::size_t offset = rows.size();
    for (auto& [index, row] : readings[i].packages) {
      jobs.push_back(PackageJob{.report_row = offset + index, .row = std::move(row), .entry = enabled[i]});
    }
    std::ranges::move(readings[i].rows, std::back_inserter(rows));
  }

  // From here on there are downloads and opened images to clear up first.
  interruption.hold();
  std::error_code no_temp;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(no_temp);
  if (no_temp) return fail("cannot find a folder for the downloads: " + no_temp.message());
  const auto scratch = os::create_unique_private_directory(temp, "quillbeat-check-");
  if (!scratch) return fail("cannot make a folder for the downloads: " + scratch.error());
  const Scratch kept(*scratch);
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const MacPrograms programs = placement_programs();
  StoppableFetcher fetcher(*connection.fetcher, interruption);
  const PackageCheckSetting setting{
      .fetcher = fetcher, .programs = programs, .installer_reader = self, .scratch = kept.path()};
  check_packages(jobs, rows, setting, interruption);
  if (interruption.requested()) {
    std::cerr << "quillbeat-sign: the check was interrupted; its downloads were removed and nothing is reported\n";
    return interruption.exit_status();
  }

  if (options->json) {
    std::cout << report_json(rows).dump(2, ' ', false, OrderedJson::error_handler_t::replace) << '\n';
  } else {
    print_report(rows, std::cout);
  }
  const bool all_passed = std::ranges::none_of(rows, [](const CheckRow& row) { return row.failure.has_value(); });
  return all_passed ? kExitSuccess : kExitFailure;
}

}  // namespace quillbeat::sign
