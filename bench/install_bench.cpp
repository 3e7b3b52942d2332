// The install of one large package (16, 128 and 256 MiB) from the loopback server, timed from outside
// the processes, each round in the same run as its baseline, `curl -o` of the same file from the same
// server:
//   - download_ms: from the install program's first "downloading" event to its last;
//   - per_curl: download_ms / curl's own transfer time (its %{time_total}; aim 1.05 or below),
//     per_curl_process: the same against curl's whole run, process start included, and
//     per_curl_after_handshake: against curl's time from its TLS handshake's end to its last byte
//     (%{time_total} - %{time_appconnect}), the stricter pair, since the install's download rides the
//     connection its refresh opened while curl's time includes connecting;
//   - install_ms: the install program's whole run (start, refresh, download, checks, opening the image,
//     copy, swap, clearing up);
//   - peak_mib: the install program's peak resident memory (aim below 40 MiB, and no growth with the
//     package), beside curl's.
// The install program is the install job as a process of its own (tests/fixtures/install_child.cpp),
// through the stand-ins for hdiutil, ditto and plutil. Times are medians of the rounds,
// memory the largest of them.
#include "core/os/run_program.h"
#include "core/trust/sha256.h"
#include "support/catalogue_fixture.h"
#include "support/child_process.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;
using testing::CatalogueFixture;
using testing::ChildProcess;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1 << 20;

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// A bundle holding `mib` MiB of random bytes, packed as the stand-ins' disk image at `image`.
void make_image(const fs::path& scratch, std::size_t mib, const fs::path& image) {
  const fs::path source = scratch / "source";
  testing::write_bundle(source, "Tool vantor.app", "1.4.0");
  std::ofstream payload(source / "Tool vantor.app" / "Contents" / "payload", std::ios::binary);
  std::mt19937_64 random(mib);
  std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
  for (std::size_t i = 0; i < mib; ++i) {
    std::ranges::generate(block, random);
    payload.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kMiB));
  }
  payload.close();
  if (!os::run_program("/bin/tar", {"-cf", image.string(), "-C", source.string(), "."}, std::chrono::minutes(5))) {
    throw std::runtime_error("tar failed");
  }
  fs::remove_all(source);
}

std::string sha256_of_file(const fs::path& path) {
  Sha256 hash;
  std::ifstream file(path, std::ios::binary);
  std::vector<char> buffer(kMiB);
  while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || file.gcount() > 0) {
    hash.add(std::string_view(buffer.data(), static_cast<std::size_t>(file.gcount())));
  }
  return hash.finish();
}

// Serves the file at `path` in 1 MiB pieces read as they are sent, so the server holds no copy, with
// an ETag as a mirror gives it, so that the install downloads into its resumable partial.
void serve_file(testing::HttpsServer& server, const std::string& path, const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open the image");
  const auto shared = std::shared_ptr<int>(new int(fd), [](int* descriptor) {
    ::close(*descriptor);
    delete descriptor;
  });
  const std::size_t size = fs::file_size(file);
  server.handle(path, [shared, size](const httplib::Request&, httplib::Response& response) {
    response.set_header("ETag", "\"bench-" + std::to_string(size) + "\"");
    response.set_content_provider(
        size, "application/octet-stream", [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::vector<char> piece(std::min(length, kMiB));
          const ssize_t got = ::pread(*shared, piece.data(), piece.size(), static_cast<off_t>(offset));
          return got > 0 && sink.write(piece.data(), static_cast<std::size_t>(got));
        });
  });
}

void BM_InstallLargePackage(benchmark::State& state) {
  const auto mib = static_cast<std::size_t>(state.range(0));
  const TempDir scratch;
  const fs::path image = scratch.path() / "image.dmg";
  make_image(scratch.path(), mib, image);
  const std::uint64_t size = fs::file_size(image);

  CatalogueFixture fixture;
  fixture.add_tool("vantor");
  fixture.publish();
  const std::string path = testing::offer_mac_package(fixture, "vantor", size, sha256_of_file(image));
  serve_file(fixture.server, path, image);
  const fs::path ca = scratch.path() / "ca.pem";
  testing::write_file(ca, testing::HttpsServer::ca_pem());
  const std::string url = fixture.server.base() + path;
  const std::string last_event = R"(install-phase {"id":"vantor","phase":"downloading )" + std::to_string(size) + " " +
                                 std::to_string(size) + R"("})";

  std::vector<double> curl_handshake, curl_transfer, curl_process, download, install, per_curl, per_curl_process,
      per_curl_after_handshake;
  std::vector<double> peak, curl_peak;
  for (auto _ : state) {
    const fs::path copy = scratch.path() / "curl-copy";
    const auto curl_start = std::chrono::steady_clock::now();
    ChildProcess curl("/usr/bin/curl", {"--cacert", ca.string(), "-sS", "-o", copy.string(), "-w",
                                        "%{time_appconnect} %{time_total}\n", url});
    const auto took = curl.wait_for_line([](const std::string&) { return true; }, 600s);
    if (curl.finish(60s) != 0 || !took || fs::file_size(copy) != size) {
      state.SkipWithError("curl did not download the file");
      return;
    }
    curl_process.push_back(seconds_between(curl_start, std::chrono::steady_clock::now()));
    const std::size_t space = took->find(' ');
    curl_handshake.push_back(std::stod(took->substr(0, space)));
    curl_transfer.push_back(std::stod(took->substr(space + 1)));
    curl_peak.push_back(static_cast<double>(curl.peak_memory_kib()) / 1024);
    fs::remove(copy);

    const TempDir home;
    const TempDir data;
    const auto start = std::chrono::steady_clock::now();
    ChildProcess program(fs::path(QUILLBEAT_FIXTURE_BIN) / "install_child",
                         {fixture.server.base(), fixture.list_key.public_key(), ca.string(), data.path().string(),
                          QUILLBEAT_STANDIN_DIR, "vantor"},
                         {"HOME=" + home.path().string()});
    const bool began =
        program
            .wait_for_line([](const std::string& line) { return line.find("\"downloading 0 ") != std::string::npos; },
                           600s)
            .has_value();
    const auto first = std::chrono::steady_clock::now();
    const bool ended =
        program.wait_for_line([&](const std::string& line) { return line == last_event; }, 600s).has_value();
    const auto last = std::chrono::steady_clock::now();
    const auto answer =
        program.wait_for_line([](const std::string& line) { return line.starts_with("answer "); }, 600s);
    const int code = program.finish(60s);
    const auto end = std::chrono::steady_clock::now();
    if (!began || !ended || code != 0 || !answer || answer->find(R"("outcome":"installed")") == std::string::npos) {
      state.SkipWithError("the install did not succeed");
      return;
    }
    download.push_back(seconds_between(first, last));
    install.push_back(seconds_between(start, end));
    per_curl.push_back(download.back() / curl_transfer.back());
    per_curl_process.push_back(download.back() / curl_process.back());
    per_curl_after_handshake.push_back(download.back() / (curl_transfer.back() - curl_handshake.back()));
    peak.push_back(static_cast<double>(program.peak_memory_kib()) / 1024);
    state.SetIterationTime(download.back());
  }
  state.counters["package_mib"] = static_cast<double>(size) / kMiB;
  state.counters["curl_ms"] = median(curl_transfer) * 1000;
  state.counters["curl_process_ms"] = median(curl_process) * 1000;
  state.counters["download_ms"] = median(download) * 1000;
  state.counters["per_curl"] = median(per_curl);
  state.counters["per_curl_process"] = median(per_curl_process);
  state.counters["per_curl_after_handshake"] = median(per_curl_after_handshake);
  state.counters["install_ms"] = median(install) * 1000;
  state.counters["peak_mib"] = std::ranges::max(peak);
  state.counters["curl_peak_mib"] = std::ranges::max(curl_peak);
}

BENCHMARK(BM_InstallLargePackage)
    ->Arg(16)
    ->Arg(128)
    ->Arg(256)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillbeat

BENCHMARK_MAIN();
