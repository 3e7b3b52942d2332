// What only the libcurl fetcher's downloads promise (the contract of every fetcher's downloads is
// fetcher_contract_test's): streams of one HTTP/2 connection shared with fetches, waiting for a free
// stream, and a stopped stream leaving the connection to the others.
#include "core/net/fetch.h"

#include "support/fetch_cases.h"
#include "support/http2_server.h"
#include "support/https_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using testing::Http2Server;
using testing::HttpsServer;
using testing::kLimit;
using testing::pattern;
using testing::stall_options;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One long download and ten short fetches run at once from their own threads, and the server's
// count of connections shows that they shared one.
TEST(FetcherDownload, StreamsTheBodyInOrderBesideFetchesOnOneConnection) {
  constexpr int kFetches = 10;
  const std::string package = pattern(1 << 20);
  Http2Server server;
  server.serve("/package", package);
  for (int i = 0; i < kFetches; ++i) server.serve("/tool-" + std::to_string(i), "manifest " + std::to_string(i));
  const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), stall_options());

  std::string received;
  std::size_t chunks = 0;
  // A default-constructed expected already holds success, so this alone would not show that the
  // download ran; the comparison of the received bytes does.
  std::expected<void, std::string> downloaded;
  std::thread downloader([&] {
    downloaded = fetcher->download(server.base() + "/package", [&](std::string_view chunk) {
      received += chunk;
      ++chunks;
      return true;
    });
  });
  // Sized before the threads start, so each worker writes only its own element and no lock is
  // needed. The index is captured by value because the loop moves on while the workers run.
  std::vector<std::expected<std::string, std::string>> fetched(kFetches);
  std::vector<std::thread> workers;
  for (int i = 0; i < kFetches; ++i) {
    workers.emplace_back([&, i] { fetched[i] = fetcher->fetch(server.base() + "/tool-" + std::to_string(i), kLimit); });
  }
  // Every thread is joined before the first ASSERT: a failing one returns from the test, and
  // destroying a thread that is still joinable ends the whole program.
  downloader.join();
  for (std::thread& worker : workers) worker.join();

  ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
  EXPECT_EQ(received.size(), package.size());
  EXPECT_TRUE(received == package);
  // More than one chunk shows that the body is handed on as it comes, not gathered and delivered
  // in one piece.
  EXPECT_GT(chunks, 1u);
  for (int i = 0; i < kFetches; ++i) EXPECT_EQ(fetched[i], "manifest " + std::to_string(i));
  EXPECT_EQ(server.counts().connections, 1u);
}

// Six downloads compete for two streams, so at least four must wait at first; opening a second
// connection for them would fail the test.
TEST(FetcherDownload, WaitsForAFreeStreamRatherThanOpeningAConnection) {
  constexpr int kDownloads = 6;
  constexpr std::size_t kServerStreams = 2;
  const std::string package = pattern(256 * 1024);
  Http2Server server(kServerStreams);
  server.serve("/list", "the list");
  for (int i = 0; i < kDownloads; ++i) {
    server.serve("/package-" + std::to_string(i), package, 200, static_cast<int>(kServerStreams));
  }
  const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), stall_options());
  // This fetch ends before the downloads start, so a connection already exists when they all ask
  // for one. It is also the extra request in the count below: 6 + 1 = 7.
  EXPECT_EQ(fetcher->fetch(server.base() + "/list", kLimit), "the list");

  std::vector<std::string> received(kDownloads);
  std::vector<std::expected<void, std::string>> downloaded(kDownloads);
  std::vector<std::thread> downloaders;
  for (int i = 0; i < kDownloads; ++i) {
    downloaders.emplace_back([&, i] {
      downloaded[i] =
          fetcher->download(server.base() + "/package-" + std::to_string(i), [&, i](std::string_view chunk) {
            received[i] += chunk;
            return true;
          });
    });
  }
  for (std::thread& downloader : downloaders) downloader.join();

  for (int i = 0; i < kDownloads; ++i) {
    ASSERT_TRUE(downloaded[i].has_value()) << i << ": " << downloaded[i].error();
    EXPECT_TRUE(received[i] == package) << i << ": " << received[i].size() << " bytes";
  }
  const Http2Server::Counts counts = server.counts();
  EXPECT_EQ(counts.connections, 1u);
  EXPECT_EQ(counts.requests, kDownloads + 1u);
  // Equality checks both sides: the two streams were in use together, and no third was ever open
  // beside them.
  EXPECT_EQ(counts.most_at_once, kServerStreams);
}

// The body has no end, so only the sink can finish the download. Returning false and throwing must
// give the same result: an error returned to the caller, one stream reset, and a connection that
// still serves the next fetch.
TEST(FetcherDownload, StopsWhenTheSinkSaysSoAndLeavesTheOtherTransfers) {
  struct Case {
    std::string name;
    std::function<bool(std::size_t total)> more;  // given the bytes received so far
  };
  // Both sinks stop at the first chunk that brings the total to 100,000 or more. With chunks of
  // 16,384 bytes, six make 98,304 and go on, and the seventh makes 114,688 and stops.
  const std::vector<Case> cases = {
      {"a sink that answers false", [](std::size_t total) { return total < 100'000; }},
      {"a sink that throws",
       [](std::size_t total) {
         if (total >= 100'000) throw std::runtime_error("the disk is full");
         return true;
       }},
  };
  for (const Case& c : cases) {
    // A new server for each case starts its counts from zero, so the single reset expected below
    // belongs to this case's download.
    Http2Server server;
    server.endless("/package");
    server.serve("/list", "the list");
    const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), stall_options());
    std::size_t total = 0;
    std::size_t calls_after_stop = 0;
    bool refused = false;  // the sink has asked to stop, by its answer or by throwing
    const auto got = fetcher->download(server.base() + "/package", [&](std::string_view chunk) {
      if (refused) ++calls_after_stop;
      total += chunk.size();
      // Set before the call because a throwing sink never reaches the next line: the flag then
      // stays true, and a later chunk would be counted as a call after the stop. When the sink
      // returns, its answer replaces the value.
      refused = true;
      refused = !c.more(total);
      return !refused;
    });
    EXPECT_EQ(got, std::unexpected(std::string("The download was stopped."))) << c.name;
    EXPECT_GE(total, 100'000u) << c.name;
    EXPECT_EQ(calls_after_stop, 0u) << c.name;
    // A fetch after the stop must succeed over the same connection, which the count of one then
    // confirms.
    EXPECT_EQ(fetcher->fetch(server.base() + "/list", kLimit), "the list") << c.name;
    const Http2Server::Counts counts = server.counts();
    EXPECT_EQ(counts.connections, 1u) << c.name;
    EXPECT_EQ(counts.reset_streams, 1u) << c.name;
  }
}

}  // namespace
}  // namespace quillbeat
