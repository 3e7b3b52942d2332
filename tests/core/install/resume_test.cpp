// Resuming a package's download through the libcurl fetcher and a real HTTPS server on loopback that
// serves ranges as a mirror does (or does not): a download that stopped before its end leaves its
// partial, and the next one asks for the rest; a connection cut after a part is resumed by the same
// download; a server that ignores ranges, a changed body or a 416 start again from byte 0; and the
// checksum is always of the whole file.
#include "core/install/download.h"

#include "core/trust/sha256.h"
#include "support/fetch_cases.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kName = "Tool vantor";
const std::string kNothing = " Nothing was installed.";

// How the mirror answers a request for the rest of the package.
enum class Mirror {
  serves_ranges,   // a 206 of the rest while If-Range names its ETag
  ignores_ranges,  // always the whole package, a 200
  changed_etag,    // the package has another ETag now: If-Range fails, a 200 of the whole
  unsatisfiable,   // a 416 for any range
  wrong_range,     // a 206 of a part that starts elsewhere
};

// The package's mirror: what it was asked for and how many bytes it sent.
class PackageMirror {
 public:
  PackageMirror(std::string body, Mirror mirror) : body_(std::make_shared<const std::string>(std::move(body))) {
    server.handle("/vantor.dmg", [this, mirror](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        ranges.push_back(request.get_header_value("Range") + " | " + request.get_header_value("If-Range"));
      }
      // The mirror answers ranges itself, as the case says: cpp-httplib would otherwise cut a 200's body
      // to the range asked for (the request is the server's own, only handed over as const).
      const_cast<httplib::Request&>(request).ranges.clear();
      const std::string etag = mirror == Mirror::changed_etag && requests() > 1 ? "\"v2\"" : "\"v1\"";
      response.set_header("ETag", etag);
      std::size_t first = 0;
      const std::string range = request.get_header_value("Range");
      if (!range.empty() && mirror != Mirror::ignores_ranges && request.get_header_value("If-Range") == etag) {
        if (mirror == Mirror::unsatisfiable) {
          response.status = 416;
          return;
        }
        first = std::stoull(range.substr(6));
        const std::size_t shown = mirror == Mirror::wrong_range ? first + 1 : first;
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(shown) + "-" +
                                                 std::to_string(body_->size() - 1) + "/" +
                                                 std::to_string(body_->size()));
      }
      // A first answer from byte 0 may be cut once `cut_after` bytes went out.
      const std::size_t cut = first == 0 && requests() == 1 ? cut_after.load() : 0;
      response.set_chunked_content_provider(
          "application/octet-stream",
          [this, first, cut, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
            const std::size_t at = first + sent;
            if (at >= body_->size()) {
              sink.done();
              return true;
            }
            if (cut > 0 && sent >= cut) return false;
            const std::size_t piece = std::min<std::size_t>(16384, body_->size() - at);
            if (!server.pause(pace.load())) return false;
            sent += piece;
            bytes_sent += piece;
            return sink.write(body_->data() + at, piece);
          });
    });
  }

  [[nodiscard]] std::size_t requests() const { return server.requests(); }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return ranges;
  }

  testing::HttpsServer server;
  std::atomic<std::size_t> bytes_sent{0};
  std::atomic<std::size_t> cut_after{0};
  std::atomic<std::chrono::milliseconds> pace{std::chrono::milliseconds(1)};

 private:
  std::shared_ptr<const std::string> body_;
  std::mutex mutex_;
  std::vector<std::string> ranges;
};

std::string package_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

ToolPackage signed_package(const std::string& bytes, const std::string& base) {
  return ToolPackage{.version = "1.4.0",
                     .filename = "vantor.dmg",
                     .url = base + "/vantor.dmg",
                     .sha256 = sha256_hex(bytes),
                     .size = bytes.size()};
}

// "ok {size}" when the download and its check pass, else the message of the first that fails.
std::string outcome(const std::expected<DownloadedPackage, std::string>& downloaded, const ToolPackage& package) {
  if (!downloaded) return downloaded.error();
  if (auto verified = verify_package(*downloaded, package, kName); !verified) return verified.error();
  return "ok " + std::to_string(downloaded->size);
}

TEST(ResumePackage, ADownloadStoppedHalfWayAsksForTheRestOrStartsAgainFromByteZero) {
  struct Case {
    std::string name;
    Mirror mirror;
    std::vector<std::string> second_asks;  // the second download's requests: Range | If-Range
    double most_sent;                      // bytes sent in all, in package sizes
  };
  const Case cases[] = {
      {"a mirror that serves ranges", Mirror::serves_ranges, {"bytes=HALF- | \"v1\""}, 1.05},
      // The 200 is taken as the whole package.
      {"a mirror that ignores ranges", Mirror::ignores_ranges, {"bytes=HALF- | \"v1\""}, 1.7},
      {"a package whose ETag changed", Mirror::changed_etag, {"bytes=HALF- | \"v1\""}, 1.7},
      // Asked for once more, from byte 0.
      {"a 416", Mirror::unsatisfiable, {"bytes=HALF- | \"v1\"", " | "}, 1.7},
      {"a part that starts elsewhere", Mirror::wrong_range, {"bytes=HALF- | \"v1\"", " | "}, 1.7},
  };
  const std::string bytes = package_bytes(2 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageMirror mirror(bytes, c.mirror);
    const auto fetcher = make_curl_fetcher(testing::HttpsServer::ca_pem(), testing::stall_options());
    const ToolPackage package = signed_package(bytes, mirror.server.base());
    const testing::TempDir data;
    const PartialFiles files = partial_files(data.path(), package.sha256);
    fs::create_directories(files.part.parent_path());

    // The first download, slowed so that the counts come while it runs, is cancelled once half the
    // package has come.
    mirror.pace = 5ms;
    CancelFlag cancel{false};
    const auto half = [&](std::uint64_t done, std::uint64_t total) {
      if (done >= total / 2) cancel = true;
    };
    const auto first = resume_package(*fetcher, package, kName, files, data.path() / "fallback", half, &cancel);
    EXPECT_EQ(outcome(first, package), "The install of Tool vantor was cancelled. Nothing was changed.");
    const std::uint64_t kept = fs::file_size(files.part);
    ASSERT_GE(kept, bytes.size() / 2);
    ASSERT_LT(kept, bytes.size());
    EXPECT_EQ(testing::read_file(files.validator), "\"v1\"");
    EXPECT_TRUE(testing::read_file(files.part) == bytes.substr(0, kept)) << "the partial holds what came";

    const std::size_t first_sent = mirror.bytes_sent;
    mirror.pace = 1ms;
    std::vector<std::uint64_t> counts;
    const auto second = resume_package(*fetcher, package, kName, files, data.path() / "fallback",
                                       [&](std::uint64_t done, std::uint64_t) { counts.push_back(done); });
    ASSERT_EQ(outcome(second, package), "ok " + std::to_string(bytes.size()));
    EXPECT_TRUE(testing::read_file(second->file) == bytes) << "the whole package, byte for byte";
    EXPECT_TRUE(std::ranges::is_sorted(counts)) << "the count never goes back";
    std::vector<std::string> asks = mirror.asked();
    asks.erase(asks.begin());
    for (std::string& ask : asks) {
      if (const auto at = ask.find(std::to_string(kept)); at != std::string::npos)
        ask.replace(at, std::to_string(kept).size(), "HALF");
    }
    EXPECT_EQ(asks, c.second_asks);
    const double sent = static_cast<double>(mirror.bytes_sent) / static_cast<double>(bytes.size());
    EXPECT_LE(sent, c.most_sent) << first_sent << " then " << mirror.bytes_sent - first_sent;
    std::cout << "[ measure ] " << c.name << ": " << mirror.bytes_sent << " bytes sent for a package of "
              << bytes.size() << " (" << sent << "x), " << kept << " kept at the cancel\n";
  }
}

TEST(ResumePackage, AConnectionCutAfterAPartIsResumedAtOnceAndAChecksumIsOfTheWholeFile) {
  const std::string bytes = package_bytes(1 << 20);
  PackageMirror mirror(bytes, Mirror::serves_ranges);
  mirror.cut_after = 300'000;
  const auto fetcher = make_curl_fetcher(testing::HttpsServer::ca_pem(), testing::stall_options());
  const ToolPackage package = signed_package(bytes, mirror.server.base());
  const testing::TempDir data;
  const PartialFiles files = partial_files(data.path(), package.sha256);
  fs::create_directories(files.part.parent_path());

  const auto resumed =
      resume_package(*fetcher, package, kName, files, data.path() / "fallback", [](std::uint64_t, std::uint64_t) {});
  ASSERT_EQ(outcome(resumed, package), "ok " + std::to_string(bytes.size()));
  const std::vector<std::string> asks = mirror.asked();
  ASSERT_EQ(asks.size(), 2u) << "one resume";
  EXPECT_EQ(asks[0], " | ");
  EXPECT_TRUE(asks[1].starts_with("bytes=")) << asks[1];
  EXPECT_EQ(asks[1].substr(asks[1].find(" | ")), " | \"v1\"");
  EXPECT_LE(mirror.bytes_sent, bytes.size() + 16384);

  // A partial whose bytes are not the package's: the rest appended, the whole file fails its checksum.
  std::string wrong = bytes.substr(0, 500'000);
  wrong[1000] ^= 1;
  testing::write_file(files.part, wrong);
  testing::write_file(files.validator, "\"v1\"");
  const auto mixed =
      resume_package(*fetcher, package, kName, files, data.path() / "fallback2", [](std::uint64_t, std::uint64_t) {});
  EXPECT_EQ(outcome(mixed, package), "The download of Tool vantor does not match its signed checksum." + kNothing);
}

TEST(Partials, AreBoundedAndClearedWhenStaleUnnamedOrWithoutAValidator) {
  const testing::TempDir data;
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const PartialFiles kept = partial_files(data.path(), a);
  const PartialFiles other = partial_files(data.path(), b);
  fs::create_directories(kept.part.parent_path());
  EXPECT_EQ(kept.part, data.path() / "partials" / (a + ".part"));
  EXPECT_EQ(kept.validator, data.path() / "partials" / (a + ".validator"));

  testing::write_file(kept.part, "12345");
  ASSERT_TRUE(keep_validator(kept, "\"v1\""));
  EXPECT_EQ(kept_partial(kept, 5).bytes, 5u);
  EXPECT_EQ(kept_partial(kept, 5).validator, "\"v1\"");
  EXPECT_EQ(kept_partial(kept, 4).bytes, 0u) << "longer than the signed size";
  EXPECT_FALSE(fs::exists(kept.part));
  testing::write_file(kept.part, "12");
  ASSERT_TRUE(keep_validator(kept, "bad\r\nvalidator"));
  EXPECT_FALSE(fs::exists(kept.validator)) << "a validator that is no header value is not kept";
  EXPECT_EQ(kept_partial(kept, 5).bytes, 0u);
  EXPECT_FALSE(fs::exists(kept.part));

  const auto now = fs::file_time_type::clock::now();
  for (const PartialFiles& files : {kept, other}) {
    testing::write_file(files.part, "12");
    testing::write_file(files.validator, "\"v1\"");
  }
  clear_unnamed_partials(data.path(), {a}, now);
  EXPECT_TRUE(fs::exists(other.part)) << "written just now: maybe another install's";
  clear_unnamed_partials(data.path(), {a}, now + kPartialQuiet + 1s);
  EXPECT_FALSE(fs::exists(other.part));
  EXPECT_FALSE(fs::exists(other.validator));
  EXPECT_TRUE(fs::exists(kept.part));

  testing::write_file(other.part, "12");  // a part without its validator
  clear_old_partials(data.path(), now);
  EXPECT_FALSE(fs::exists(other.part));
  EXPECT_TRUE(fs::exists(kept.part));
  clear_old_partials(data.path(), now + kPartialLifetime + 1s);
  EXPECT_FALSE(fs::exists(kept.part));
  EXPECT_FALSE(fs::exists(kept.validator));
}

}  // namespace
}  // namespace quillbeat
