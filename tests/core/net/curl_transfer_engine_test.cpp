// How the fetcher uses connections when many calls run at once: an HTTP/2 server gets one connection
// carrying every call as a stream (calls beyond the streams allowed at once wait for one), each stream
// keeping its own limit, time-out and redirect rule; an HTTP/1.1 server gets a connection per call in
// flight, kept alive for the next calls.
#include "core/net/fetch.h"

#include "core/net/curl_transfer_engine.h"
#include "support/fetch_cases.h"
#include "support/http2_server.h"
#include "support/https_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using testing::describe;
using testing::Http2Server;
using testing::HttpsServer;
using testing::kLimit;
using testing::pattern;
using testing::stall_options;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 40;

std::string tool_path(int i) { return "/tool-" + std::to_string(i); }

struct Outcome {
  std::expected<std::string, std::string> result;
  Clock::time_point finished;
};

// Fetches every address on its own thread, all started before any is waited for, as a refresh does.
std::vector<Outcome> fetch_all(Fetcher& fetcher, const std::vector<std::string>& addresses) {
  std::vector<Outcome> outcomes(addresses.size());
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    workers.emplace_back([&, i] {
      outcomes[i].result = fetcher.fetch(addresses[i], kLimit);
      outcomes[i].finished = Clock::now();
    });
  }
  for (std::thread& worker : workers) worker.join();
  return outcomes;
}

std::vector<std::string> tool_addresses(const std::string& base) {
  std::vector<std::string> addresses;
  for (int i = 0; i < kCalls; ++i) addresses.push_back(base + tool_path(i));
  return addresses;
}

TEST(FetchOverHttp2, CarriesConcurrentCallsOnOneConnection) {
  struct Case {
    std::string name;
    bool list_first;  // a refresh fetches the list, then every manifest at once
  };
  const std::vector<Case> cases = {{"forty calls on a fresh fetcher", false}, {"forty calls after the list", true}};
  for (const Case& c : cases) {
    Http2Server server;
    server.serve("/list", "the list");
    // Every answer waits until all forty streams are open together, so each call is seen in flight
    // beside the others.
    for (int i = 0; i < kCalls; ++i) server.serve(tool_path(i), "manifest " + std::to_string(i), 200, kCalls);
    const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), FetchOptions{});
    if (c.list_first) {
      EXPECT_EQ(fetcher->fetch(server.base() + "/list", kLimit), "the list") << c.name;
    }
    const std::vector<Outcome> outcomes = fetch_all(*fetcher, tool_addresses(server.base()));
    for (int i = 0; i < kCalls; ++i) {
      EXPECT_EQ(outcomes[i].result, "manifest " + std::to_string(i)) << c.name << ": " << describe(outcomes[i].result);
    }
    const Http2Server::Counts counts = server.counts();
    EXPECT_EQ(counts.connections, 1u) << c.name;
    EXPECT_EQ(counts.requests, kCalls + (c.list_first ? 1u : 0u)) << c.name;
    EXPECT_EQ(counts.most_at_once, static_cast<std::size_t>(kCalls)) << c.name;
  }
}

// However many calls run at once, they share the one connection: those beyond the streams that may be
// open on it together, by the engine's count or by the server's own limit, wait there for a free one.
TEST(FetchOverHttp2, KeepsOneConnectionForMoreCallsThanItsStreams) {
  constexpr auto kEngineStreams = static_cast<std::size_t>(CurlTransferEngine::kStreamsPerConnection);
  struct Case {
    std::string name;
    std::size_t server_streams;  // the server's limit; 0 for none
    std::size_t calls;
    std::size_t at_once;  // the most streams open together
    bool list_first;      // a refresh fetches the list first, so the server's limit is known
  };
  const std::vector<Case> cases = {
      {"more calls than the engine opens on a connection", 0, kEngineStreams + 40, kEngineStreams, true},
      {"a server allowing 20 streams", 20, 70, 20, true},
      {"a server allowing 100 streams, on a fresh fetcher", 100, 150, 100, false},
  };
  for (const Case& c : cases) {
    Http2Server server(c.server_streams);
    server.serve("/list", "the list");
    // The first answers wait until the connection has been full, so the count of streams open
    // together shows it filled; the later ones answer at once.
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < c.calls; ++i) {
      const int n = static_cast<int>(i);
      server.serve(tool_path(n), "manifest " + std::to_string(n), 200, static_cast<int>(c.at_once));
      addresses.push_back(server.base() + tool_path(n));
    }
    const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), FetchOptions{});
    if (c.list_first) {
      EXPECT_EQ(fetcher->fetch(server.base() + "/list", kLimit), "the list") << c.name;
    }
    const std::vector<Outcome> outcomes = fetch_all(*fetcher, addresses);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < c.calls; ++i) {
      if (outcomes[i].result == "manifest " + std::to_string(i)) continue;
      if (++wrong <= 3) ADD_FAILURE() << c.name << ", call " << i << ": " << describe(outcomes[i].result);
    }
    EXPECT_EQ(wrong, 0u) << c.name;
    const Http2Server::Counts counts = server.counts();
    EXPECT_EQ(counts.connections, 1u) << c.name;
    EXPECT_EQ(counts.requests, c.calls + (c.list_first ? 1u : 0u)) << c.name;
    EXPECT_EQ(counts.most_at_once, c.at_once) << c.name;
  }
}

TEST(FetchOverHttp2, EndsAStalledStreamWithItsOwnMessageWhileTheOthersFinish) {
  constexpr int kStalled = 7;
  Http2Server server;
  for (int i = 0; i < kCalls; ++i) server.serve(tool_path(i), "manifest " + std::to_string(i), 200, kCalls);
  server.stall(tool_path(kStalled));
  const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), stall_options());
  const auto start = Clock::now();
  const std::vector<Outcome> outcomes = fetch_all(*fetcher, tool_addresses(server.base()));

  const Outcome& stalled = outcomes[kStalled];
  EXPECT_EQ(stalled.result, std::unexpected(std::string("Could not fetch from 127.0.0.1: the answer took too long.")))
      << describe(stalled.result);
  // The low-speed abort (one second here) ends it, not the total time-out of twenty.
  EXPECT_GE(stalled.finished - start, 900ms);
  EXPECT_LE(stalled.finished - start, 8s);
  for (int i = 0; i < kCalls; ++i) {
    if (i == kStalled) continue;
    EXPECT_EQ(outcomes[i].result, "manifest " + std::to_string(i)) << describe(outcomes[i].result);
    EXPECT_LT(outcomes[i].finished, stalled.finished) << "call " << i << " waited for the stalled stream";
  }
  // The stalled stream is reset on its own; the connection stays and carries the next call.
  server.serve("/after", "still open");
  EXPECT_EQ(fetcher->fetch(server.base() + "/after", kLimit), "still open");
  const Http2Server::Counts counts = server.counts();
  EXPECT_EQ(counts.connections, 1u);
  EXPECT_EQ(counts.reset_streams, 1u);
}

TEST(FetchOverHttp2, HoldsTheByteLimitOnEachStream) {
  struct Case {
    std::string path;
    std::size_t body_size;  // 0 for a body without end
  };
  const std::vector<Case> cases = {{"/exact", kLimit},         {"/one-over", kLimit + 1}, {"/far-over", 5 * kLimit},
                                   {"/endless-1", 0},          {"/endless-2", 0},         {"/small", 10},
                                   {"/just-under", kLimit - 1}};
  Http2Server server;
  std::vector<std::string> addresses;
  std::size_t endless = 0;
  for (const Case& c : cases) {
    if (c.body_size == 0) {
      server.endless(c.path);
      ++endless;
    } else {
      server.serve(c.path, pattern(c.body_size));
    }
    addresses.push_back(server.base() + c.path);
  }
  // A call held on the connection until the next call comes, so that the next call finds the
  // connection busy. libcurl sends the resets of the streams it cuts only with the connection's next
  // frames, so an idle connection still receives their answers, and libcurl may take it for dead
  // when it comes to reuse it and open another: its own choice, not the cut's doing. The held call's
  // wait may outlast a second on a busy machine, so the low-speed abort stays at its default.
  server.hold("/held", "held", "/after");
  server.serve("/after", "still open");
  const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), FetchOptions{});
  std::expected<std::string, std::string> held;
  const auto start = Clock::now();
  std::thread holder([&] { held = fetcher->fetch(server.base() + "/held", kLimit); });
  while (server.counts().requests == 0 && Clock::now() - start < 5s) std::this_thread::sleep_for(5ms);
  const std::vector<Outcome> outcomes = fetch_all(*fetcher, addresses);
  EXPECT_LE(Clock::now() - start, 5s);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::size_t kept = cases[i].body_size == 0 ? kLimit + 1 : std::min(cases[i].body_size, kLimit + 1);
    if (!outcomes[i].result) {
      ADD_FAILURE() << cases[i].path << ": " << outcomes[i].result.error();
      continue;
    }
    EXPECT_EQ(outcomes[i].result->size(), kept) << cases[i].path;
    EXPECT_TRUE(*outcomes[i].result == pattern(kept)) << cases[i].path;
  }
  // The streams that went past the limit were reset one by one (their resets go out with the next
  // call's frames); the connection carries on.
  EXPECT_EQ(fetcher->fetch(server.base() + "/after", kLimit), "still open");
  holder.join();
  // Released by the next call, well before its ten seconds were up.
  EXPECT_EQ(held, "held") << describe(held);
  EXPECT_LE(Clock::now() - start, 8s);
  const Http2Server::Counts counts = server.counts();
  EXPECT_EQ(counts.connections, 1u);
  EXPECT_EQ(counts.requests, cases.size() + 2);
  EXPECT_GE(counts.reset_streams, endless);
  // What the endless answers managed to write is bounded by the stream's flow-control window and the
  // socket buffers, not by their endless bodies.
  EXPECT_LT(counts.endless_bytes, endless * 64 * kLimit);
}

TEST(FetchOverHttp2, KeepsTheHttpsRuleAcrossRedirects) {
  Http2Server server;
  HttpsServer other;
  const std::string port = server.base().substr(server.base().rfind(':') + 1);
  server.serve("/list", "the list");
  server.redirect("/hop", "/list");
  server.redirect("/hop-permanent", "/list", 301);
  server.redirect("/hop-to-localhost", "https://localhost:" + port + "/list");
  server.redirect("/hop-to-http1", other.base() + "/elsewhere");
  server.redirect("/hop-to-http", "http://127.0.0.1:" + port + "/list");
  server.redirect("/circle", "/circle");
  other.serve("/elsewhere", "from the HTTP/1.1 server");
  struct Case {
    std::string path;
    std::expected<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {"/hop", "the list"},
      {"/hop-permanent", "the list"},
      {"/hop-to-localhost", "the list"},
      {"/hop-to-http1", "from the HTTP/1.1 server"},
      {"/hop-to-http",
       std::unexpected("Could not fetch from 127.0.0.1: it redirected to an address that is not https.")},
      {"/circle", std::unexpected("Could not fetch from 127.0.0.1: it redirected more than 5 times.")},
  };
  std::vector<std::string> addresses;
  for (const Case& c : cases) addresses.push_back(server.base() + c.path);
  // Redirects carry no body, so a chain of them is a transfer without data until its end: on a busy
  // machine six hops can outlast a one-second low-speed abort, which is left at its default here.
  const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), FetchOptions{});
  const std::vector<Outcome> outcomes = fetch_all(*fetcher, addresses);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(outcomes[i].result, cases[i].want) << cases[i].path << " gave " << describe(outcomes[i].result);
  }
  // 127.0.0.1 and localhost are different hosts, so at most one connection each.
  EXPECT_LE(server.counts().connections, 2u);
}

// Holds every answer until `size` requests are in the server at one time, and remembers the most it
// saw. A gate that waited ten seconds in vain stays open, so calls that come one by one fail quickly.
class Gate {
 public:
  explicit Gate(int size) : size_(size) {}
  void pass() {
    std::unique_lock lock(mutex_);
    ++inside_;
    most_ = std::max(most_, inside_);
    wake_.notify_all();
    wake_.wait_for(lock, 10s, [this] { return inside_ >= size_ || opened_; });
    opened_ = true;
    --inside_;
  }
  int most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  int size_;
  int inside_ = 0;
  int most_ = 0;
  bool opened_ = false;
};

TEST(FetchOverHttp11, GivesEachConcurrentCallAConnectionAndKeepsThemAlive) {
  HttpsServer server;
  Gate gate(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    server.handle(tool_path(i), [&gate, i](const httplib::Request&, httplib::Response& response) {
      gate.pass();
      response.set_content("manifest " + std::to_string(i), "application/json");
    });
  }
  // The first calls wait at the gate for forty TLS handshakes: the default low-speed time lets them.
  const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), FetchOptions{});
  for (int round = 0; round < 2; ++round) {
    const std::vector<Outcome> outcomes = fetch_all(*fetcher, tool_addresses(server.base()));
    for (int i = 0; i < kCalls; ++i) {
      EXPECT_EQ(outcomes[i].result, "manifest " + std::to_string(i)) << describe(outcomes[i].result);
    }
  }
  EXPECT_EQ(gate.most(), kCalls);
  EXPECT_EQ(server.requests(), 2u * kCalls);
  // The second round found the first round's connections open and took them.
  EXPECT_EQ(server.handshakes(), static_cast<std::size_t>(kCalls));
}

}  // namespace
}  // namespace quillbeat
