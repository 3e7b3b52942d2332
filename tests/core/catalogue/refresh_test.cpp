// The catalogue refresh against a real HTTPS server: the list's own failures, one worker per enabled
// tool all in flight together, and tools whose manifest hangs, is refused or whose check faults
// leaving the others alone.
#include "core/catalogue/refresh.h"

#include "core/trust/signed_envelope.h"
#include "support/catalogue_fixture.h"
#include "support/package_printer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbeat {

namespace {

using testing::CatalogueFixture;
using testing::HttpsServer;

// Wraps a message as the error side of an Outcome, so a comparison with EXPECT_EQ checks the exact
// text as well as the fact of failure.
Outcome failed(std::string message) { return std::unexpected(std::move(message)); }

// The total time-out is a parameter because it decides what a test can observe: 1.5 seconds to cut
// off a hung manifest, 30 seconds to outlast handlers that hold their answers for up to 20.
CatalogueConnection connect(const CatalogueFixture& fixture, std::chrono::milliseconds total_timeout) {
  FetchOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.total_timeout = total_timeout;
  return CatalogueConnection{.base = fixture.server.base(),
                             .list_key = fixture.list_key.public_key(),
                             .fetcher = make_curl_fetcher(HttpsServer::ca_pem(), options)};
}

Settings channel_settings(const std::string& channel) {
  Settings settings;
  // When the word yields no channel, value() throws, so a mistyped channel stops the test instead
  // of running it on the default one.
  settings.channel = from_word<Channel>(channel).value();
  return settings;
}

// The Windows package the fixture's manifest offers for `id`.
Outcome windows_package(const CatalogueFixture& fixture, const std::string& id, const std::string& version) {
  const std::string filename = id + "-" + version + "-Windows-x64.msi";
  // Tests compare whole packages, so every field here, the hash and size included, has to equal
  // what the fixture writes into its manifest.
  return ToolPackage{.version = version,
                     .filename = filename,
                     .url = fixture.server.base() + "/packages/" + filename,
                     .sha256 = std::string(64, 'a'),
                     .size = 12'345'678};
}

// Keeps the order of the offers, so comparing the result checks their sequence too, not just which
// tools are present.
std::vector<std::string> ids(const std::vector<ToolOffer>& offers) {
  std::vector<std::string> list;
  for (const ToolOffer& offer : offers) list.push_back(offer.entry.id);
  return list;
}

TEST(RefreshCatalogue, OneToolsTroubleLeavesTheOthersAlone) {
  CatalogueFixture fixture("early");
  fixture.add_tool("vantor", "3.1.0");
  fixture.add_tool("mellic", "2.0.0");
  fixture.add_tool("slow");
  fixture.add_tool("faulty");
  fixture.add_tool("hidden");
  fixture.add_tool("faulty-too");
  fixture.add_tool("mac-only", "1.0.0");
  fixture.tool("hidden").entry["enabled"] = false;
  // Removes the first artifact, the Windows one, while the manifest stays published and properly
  // signed. The tool then fails for want of a package, not for a bad manifest.
  fixture.tool("mac-only").manifest["artifacts"].erase(0);
  fixture.publish();

  // mellic's manifest is signed with the list key instead of its own; slow's never answers.
  fixture.server.serve("/manifests/mellic.json", fixture.list_key.envelope(fixture.tool("mellic").manifest));
  HttpsServer& server = fixture.server;
  // Replaces the answer that publish() set up for this path. The two-minute pause far exceeds the
  // client's 1.5 seconds, so the client gives up first and the 503 plays no part in the expected
  // result.
  server.handle("/manifests/slow.json", [&server](const httplib::Request&, httplib::Response& response) {
    (void)server.pause(std::chrono::minutes(2));
    response.status = 503;
  });
  // Atomic because the handler runs on the server's threads while the test reads the count on its
  // own.
  std::atomic<int> hidden_requests{0};
  server.handle("/manifests/hidden.json", [&hidden_requests](const httplib::Request&, httplib::Response& response) {
    ++hidden_requests;
    response.status = 404;
  });

  constexpr auto kTimeout = std::chrono::milliseconds(1500);
  const CatalogueConnection connection = connect(fixture, kTimeout);
  // Two kinds of throw are needed: a handler for std::exception alone would catch the
  // runtime_error but let the int escape, and an exception leaving a thread's function ends the
  // whole process. The other tools go through the real check.
  const ManifestCheck check = [&connection](const ToolEntry& entry) -> Outcome {
    if (entry.id == "faulty") throw std::runtime_error("fault inside the check");
    if (entry.id == "faulty-too") throw 42;
    return check_manifest(connection, entry, "windows", "x86_64");
  };

  // Only the refresh is timed. The direct fetch of the slow manifest further down waits out a
  // time-out of its own and would distort the figure if it fell inside the measurement.
  const auto started = std::chrono::steady_clock::now();
  const auto offers = refresh_catalogue(connection, channel_settings("early"), check);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(offers.has_value()) << offers.error();

  // Asks for the hung manifest directly to learn the fetcher's own time-out message, so the
  // expectation doesn't depend on wording copied into the test.
  const auto slow_message = connection.fetcher->fetch(fixture.manifest_url("slow"), kSignedBodyLimit);
  ASSERT_FALSE(slow_message.has_value());
  EXPECT_EQ(ids(*offers), (std::vector<std::string>{"vantor", "mellic", "slow", "faulty", "faulty-too", "mac-only"}));
  const std::vector<Outcome> expected = {
      windows_package(fixture, "vantor", "3.1.0"),
      failed(std::string(kManifestRefusedMessage)),
      failed(slow_message.error()),
      failed(std::string(kInternalErrorMessage)),
      failed(std::string(kInternalErrorMessage)),
      failed("Version 1.0.0 has no package for windows x64."),
  };
  // The comparison of ids above doesn't stop the test when it fails, so the loop is bounded by the
  // shorter list to avoid indexing past the end.
  for (std::size_t i = 0; i < std::min(expected.size(), offers->size()); ++i) {
    EXPECT_EQ((*offers)[i].package, expected[i]) << (*offers)[i].entry.id;
  }
  EXPECT_EQ((*offers)[0].entry.name, "Tool vantor");
  EXPECT_EQ((*offers)[0].entry.info_url, fixture.details_url("vantor"));
  EXPECT_EQ(hidden_requests.load(), 0);
  // Waiting for the hung manifest costs one time-out, not one per tool.
  EXPECT_LT(took, kTimeout + std::chrono::seconds(5));
}

TEST(RefreshCatalogue, EveryManifestIsInFlightAtOnce) {
  constexpr int kTools = 12;
  CatalogueFixture fixture;
  // Each tool gets its own version, from 1.0.0 to 1.11.0, so a result stored under the wrong tool
  // would show up as a mismatch.
  for (int i = 0; i < kTools; ++i) fixture.add_tool("tool-" + std::to_string(i), "1." + std::to_string(i) + ".0");
  fixture.publish();

  // Every manifest answer waits until all of them have been asked for; a refresh that waited for one
  // manifest before asking for the next would see every one of them fail.
  std::mutex mutex;
  std::condition_variable all_arrived;
  int arrived = 0;
  for (CatalogueFixture::Tool& tool : fixture.tools) {
    // The body is signed here, before the refresh starts, and the handler below copies it because
    // this variable ends with each turn of the loop. The mutex, condition and counter are captured
    // by reference since all handlers must share them.
    const std::string body = tool.key->envelope(tool.manifest);
    fixture.server.handle(
        "/manifests/" + tool.entry["id"].get<std::string>() + ".json",
        [&, body](const httplib::Request&, httplib::Response& response) {
          std::unique_lock lock(mutex);
          ++arrived;
          all_arrived.notify_all();
          // Waiting releases the mutex, which lets the other handlers in to count themselves.
          // Arrivals 1 to 11 find the condition false and sleep; the 12th makes it true and its
          // notify_all has already woken the rest.
          if (all_arrived.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == kTools; })) {
            response.set_content(body, "application/json");
          } else {
            response.status = 503;
          }
        });
  }

  // Longer than the handlers' 20-second wait, so if the requests don't overlap the client receives
  // the 503 rather than timing out first.
  const CatalogueConnection connection = connect(fixture, std::chrono::seconds(30));
  const auto offers = refresh_catalogue(connection, channel_settings("stable"), "windows", "x86_64");
  ASSERT_TRUE(offers.has_value()) << offers.error();
  ASSERT_EQ(offers->size(), static_cast<std::size_t>(kTools));
  for (int i = 0; i < kTools; ++i) {
    const std::string id = "tool-" + std::to_string(i);
    // Offers must follow the order of the list, whichever worker finishes first.
    EXPECT_EQ((*offers)[i].entry.id, id);
    EXPECT_EQ((*offers)[i].package, windows_package(fixture, id, "1." + std::to_string(i) + ".0"));
  }
}

TEST(RefreshCatalogue, ChoosesForTheWordsItIsGiven) {
  CatalogueFixture fixture;
  fixture.add_tool("vantor", "3.1.0");
  fixture.publish();
  const CatalogueConnection connection = connect(fixture, std::chrono::seconds(10));
  struct Case {
    std::string os;
    std::string arch;
    std::string expected_filename;  // empty: the no-package message for linux
  };
  // Both "darwin" and "macos" have to lead to the Mac packages, and "aarch64" to the one named
  // arm64. The Intel Mac filename carries no version, so a name pieced together on the Windows
  // pattern would not match.
  const Case cases[] = {
      {"windows", "x86_64", "vantor-3.1.0-Windows-x64.msi"},
      {"darwin", "x86_64", "vantor-macOS-x86_64.dmg"},
      {"macos", "aarch64", "vantor-3.1.0-macOS-arm64.dmg"},
      {"linux", "x86_64", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os + " " + c.arch);
    const auto offers = refresh_catalogue(connection, Settings{}, c.os, c.arch);
    ASSERT_TRUE(offers.has_value()) << offers.error();
    ASSERT_EQ(offers->size(), 1u);
    const Outcome& package = offers->front().package;
    if (c.expected_filename.empty()) {
      EXPECT_EQ(package, failed("Version 3.1.0 has no package for linux x64."));
    } else {
      ASSERT_TRUE(package.has_value()) << package.error();
      EXPECT_EQ(package->filename, c.expected_filename);
    }
  }
}

TEST(RefreshCatalogue, AllDisabledStartsNoWorker) {
  CatalogueFixture fixture;
  fixture.add_tool("vantor");
  fixture.add_tool("mellic");
  // The entries are changed before publish() so that the signed list already carries the disabled
  // flags.
  for (CatalogueFixture::Tool& tool : fixture.tools) tool.entry["enabled"] = false;
  fixture.publish();
  const CatalogueConnection connection = connect(fixture, std::chrono::seconds(10));
  std::atomic<int> checks{0};
  const ManifestCheck counting = [&checks](const ToolEntry&) -> Outcome {
    ++checks;
    return failed("checked");
  };
  const auto offers = refresh_catalogue(connection, Settings{}, counting);
  ASSERT_TRUE(offers.has_value()) << offers.error();
  // A list with nothing enabled is a success with no offers, not an error.
  EXPECT_TRUE(offers->empty());
  EXPECT_EQ(checks.load(), 0);
  // The single request is the list itself, which shows that no manifest was asked for either.
  EXPECT_EQ(fixture.server.requests(), 1u);
}

TEST(RefreshCatalogue, AListThatCannotBeUsedEndsItWithItsMessage) {
  CatalogueFixture fixture;
  fixture.add_tool("vantor");
  fixture.publish();
  const testing::SigningKey stranger;

  struct Case {
    std::string name;
    std::string channel = "stable";
    std::string list_key;  // empty: the fixture's list key
    std::function<void(CatalogueFixture&)> serve;
    std::string expected;  // empty: the fetcher's own message for the list address
  };
  const std::string list_path = "/latest-stable.json";
  const Case cases[] = {
      {"no list for the channel", "early", "", [](CatalogueFixture&) {}, ""},
      {"the list key text is not Base64", "stable", "not a key", [](CatalogueFixture&) {},
       std::string(kKeyTextMessage)},
      {"signed by another key", "stable", "",
       [&](CatalogueFixture& f) { f.server.serve(list_path, stranger.envelope(f.list_payload())); },
       std::string(kInvalidListMessage)},
      {"larger than the limit", "stable", "",
       [&](CatalogueFixture& f) {
         // The envelope is correctly signed and followed only by spaces, so its size is the one
         // reason to refuse it.
         f.server.serve(list_path, f.list_key.envelope(f.list_payload()) + std::string(65536, ' '));
       },
       std::string(kTooLargeMessage)},
      {"for another channel", "stable", "",
       [&](CatalogueFixture& f) {
         Json payload = f.list_payload();
         // Signed with the right key, so the signature passes and the channel comparison decides.
         // That comparison is case-sensitive: "Stable" does not match "stable".
         payload["channel"] = "Stable";
         f.server.serve(list_path, f.list_key.envelope(payload));
       },
       "The signed list is for channel 'Stable', not 'stable'."},
      {"an excluded tool", "stable", "",
       [&](CatalogueFixture& f) {
         Json payload = f.list_payload();
         // The word sits in the summary, in capitals, yet the list must still be refused: the
         // match ignores case and isn't confined to the id or name. The message uses its own
         // spelling, not the one found.
         payload["apps"][0]["summary"] = "Works with ZEPHRAM.";
         f.server.serve(list_path, f.list_key.envelope(payload));
       },
       "Zephram is not part of this list."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the good list back after the previous case replaced it; the case's own serve step must
    // come afterwards to take effect.
    fixture.publish();
    c.serve(fixture);
    CatalogueConnection connection = connect(fixture, std::chrono::seconds(10));
    if (!c.list_key.empty()) connection.list_key = c.list_key;
    std::atomic<int> checks{0};
    const ManifestCheck counting = [&checks](const ToolEntry&) -> Outcome {
      ++checks;
      return failed("checked");
    };
    std::string expected = c.expected;
    if (expected.empty()) {
      // Fetches the missing list directly, so the refresh is expected to pass on the fetcher's
      // message unchanged.
      const auto direct = connection.fetcher->fetch(list_address(connection, c.channel), kSignedBodyLimit);
      ASSERT_FALSE(direct.has_value());
      expected = direct.error();
    }
    const auto offers = refresh_catalogue(connection, channel_settings(c.channel), counting);
    ASSERT_FALSE(offers.has_value());
    EXPECT_EQ(offers.error(), expected);
    // A refused list must stop the refresh before any tool is checked.
    EXPECT_EQ(checks.load(), 0);
  }
}

// Makes every thread started while it lives ask for a stack larger than any system gives, so that
// starting a thread fails.
class UnstartableThreads {
 public:
  UnstartableThreads() {
    // The default attributes belong to the whole process, so they are saved before being changed
    // and the destructor can put them back.
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    // 2 to the power of 46 bytes is 64 TiB. The stack can't be mapped, so thread creation returns
    // an error, which std::thread reports by throwing std::system_error.
    pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~UnstartableThreads() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  // A copy would restore and destroy the same saved attributes a second time.
  UnstartableThreads(const UnstartableThreads&) = delete;
  UnstartableThreads& operator=(const UnstartableThreads&) = delete;

 private:
  pthread_attr_t saved_{};
};

TEST(RefreshCatalogue, AWorkerThatCannotStartGivesInternalError) {
  CatalogueFixture fixture;
  fixture.add_tool("vantor");
  fixture.add_tool("mellic");
  fixture.publish();
  const CatalogueConnection connection = connect(fixture, std::chrono::seconds(10));
  std::atomic<int> checks{0};
  const ManifestCheck counting = [&checks](const ToolEntry&) -> Outcome {
    ++checks;
    return failed("checked");
  };
  // The server starts its answering threads on its first request; they must exist beforehand.
  ASSERT_TRUE(connection.fetcher->fetch(list_address(connection, "stable"), kSignedBodyLimit).has_value());
  // Declared outside the block so the result outlives the guard and the assertions run with normal
  // thread defaults restored.
  std::expected<std::vector<ToolOffer>, std::string> offers;
  {
    const UnstartableThreads unstartable;
    offers = refresh_catalogue(connection, Settings{}, counting);
  }
  ASSERT_TRUE(offers.has_value()) << offers.error();
  EXPECT_EQ(ids(*offers), (std::vector<std::string>{"vantor", "mellic"}));
  // A worker that fails to start costs only its own tool's package: the refresh still succeeds and
  // keeps an offer for each tool in order.
  for (const ToolOffer& offer : *offers) EXPECT_EQ(offer.package, failed(std::string(kInternalErrorMessage)));
  EXPECT_EQ(checks.load(), 0);
}

}  // namespace
}  // namespace quillbeat
