// The contract of fetch.h, one source for every fetcher: run against the libcurl fetcher here and
// against the WinHTTP fetcher under Wine, beside the same servers on loopback (tests/fixtures/fetch_servers.cpp,
// started by with_fetch_server.sh): bodies, statuses and the limit, redirects, certificates, time-outs,
// failed connections, proxies from the environment, concurrent calls and downloads, each failure with
// its sentence.
#include "core/net/fetch.h"

#include "support/fetch_cases.h"
#include "support/fetch_contract.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using testing::ContractServers;
using testing::describe;
using testing::kLimit;
using testing::pattern;
using testing::quick_options;
using testing::ScopedEnv;
using testing::stall_options;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const ContractServers& servers() {
  static const ContractServers found;
  return found;
}

std::unique_ptr<Fetcher> fetcher(FetchOptions options = quick_options()) {
  return make_system_fetcher(servers().ca_pem(), options);
}

std::unexpected<std::string> error(std::string text) { return std::unexpected(std::move(text)); }

TEST(FetcherContract, AnswersBodiesStatusesAndRedirects) {
  struct Case {
    std::string path;
    std::size_t limit;
    std::expected<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {"/list", kLimit, R"({"payload":1})"},
      {"/empty", kLimit, ""},
      {"/no-content", kLimit, ""},
      {"/created", kLimit, "made"},
      {"/exact", kLimit, pattern(kLimit)},
      {"/one-over", kLimit, pattern(kLimit + 1)},
      {"/far-over", kLimit, pattern(kLimit + 1)},
      {"/short", 3, "abcd"},
      {"/short", 6, "abcdef"},
      {"/empty", 0, ""},
      {"/short", 0, "a"},
      {"/compressed", kLimit, std::string("\x1f\x8b not really gzip", 19)},
      {"/missing", kLimit, error("Could not fetch from localhost: it answered with status 404.")},
      {"/broken", kLimit, error("Could not fetch from localhost: it answered with status 500.")},
      {"/moved-nowhere", kLimit, error("Could not fetch from localhost: it answered with status 302.")},
      {"/hop", kLimit, R"({"payload":1})"},
      {"/hop-to-other", kLimit, "from the other server"},
      {"/chain/5", kLimit, "end of chain"},
      {"/chain/6", kLimit, error("Could not fetch from localhost: it redirected more than 5 times.")},
      {"/circle", kLimit, error("Could not fetch from localhost: it redirected more than 5 times.")},
      {"/hop-to-http", kLimit, error("Could not fetch from localhost: it redirected to an address that is not https.")},
      {"/hop-to-nothing", kLimit,
       error("Could not reach localhost: the connection was refused or the network is unreachable.")},
      {"/hop-to-unknown", kLimit, error("Could not reach localhost: its certificate could not be verified.")},
      {"/cut-off", kLimit,
       error("Could not fetch from localhost: the connection broke off before the answer was complete.")},
  };
  const auto under_test = fetcher();
  for (const Case& c : cases) {
    const auto got = under_test->fetch(servers().base("main") + c.path, c.limit);
    EXPECT_EQ(got, c.want) << c.path << " with limit " << c.limit << " gave " << describe(got);
  }
  // A sentence names the host the transfer was talking to last: the first given by its address, the
  // one redirected to by its name (Wine matches certificates to names only).
  if (!ContractServers::under_wine()) {
    const std::string by_address = "https://127.0.0.1:" + std::to_string(servers().port("main"));
    EXPECT_EQ(under_test->fetch(by_address + "/missing", kLimit),
              error("Could not fetch from 127.0.0.1: it answered with status 404."));
    EXPECT_EQ(under_test->fetch(by_address + "/hop-to-nothing", kLimit),
              error("Could not reach localhost: the connection was refused or the network is unreachable."));
  }
}

// Answers no HTTP server library would send (or none at all), written byte by byte by the raw server: each gets the
// same sentence from every fetcher, for fetch and for download alike. Wine's WinHTTP (8.0) reads a
// few of them otherwise than Windows' own: it takes a chunked body cut short, or with a chunk size too
// large for it, for a whole one, fails on the blank line after "100 Continue", keeps only the first
// 1460 bytes of a header line, and does not bound a head (the low-speed time ends one without end
// there, as "took too long"); those rows run on the other systems only.
TEST(FetcherContract, AnswersCutOrMalformedAnswersWithOneSentence) {
  const std::string broke_off =
      "Could not fetch from localhost: the connection broke off before the answer was complete.";
  const std::string not_http = "Could not fetch from localhost: its answer was not valid HTTP.";
  const std::string not_https = "Could not fetch from localhost: it redirected to an address that is not https.";
  struct Case {
    std::string path;
    std::expected<std::string, std::string> want;
    bool beyond_wine = false;
  };
  const std::vector<Case> cases = {
      {"/chunked", "hello"},
      {"/continue-first", "ok", true},
      {"/chunked-cut-before-last", error(broke_off), true},
      {"/chunked-cut-inside", error(broke_off), true},
      {"/chunk-size-not-hex", error(broke_off)},
      {"/chunk-size-huge", error(broke_off), true},
      {"/length-not-a-number", error(not_http)},
      {"/lengths-conflicting", error(not_http)},
      {"/head-cut", error(broke_off)},
      {"/long-header-line", error(broke_off), true},
      {"/endless-head", error(broke_off), true},
      {"/hop-with-user", error(not_https)},
      {"/hop-to-empty", error("Could not fetch from localhost: it answered with status 302.")},
      {"/closes", error("Could not fetch from localhost: it closed the connection without answering.")},
      {"/not-http", error(not_http)},
  };
  const auto under_test = fetcher();
  for (const Case& c : cases) {
    if (c.beyond_wine && ContractServers::under_wine()) continue;
    // None waits for a time-out: a head without end is cut by its size, as soon as it passes it.
    const auto start = Clock::now();
    const auto got = under_test->fetch(servers().base("raw") + c.path, kLimit);
    EXPECT_EQ(got, c.want) << c.path << " gave " << describe(got);
    EXPECT_LE(Clock::now() - start, 5s) << c.path;
    std::string received;
    const auto downloaded = under_test->download(servers().base("raw") + c.path, [&](std::string_view chunk) {
      received += chunk;
      return true;
    });
    const std::expected<std::string, std::string> streamed =
        downloaded ? std::expected<std::string, std::string>(received) : error(downloaded.error());
    EXPECT_EQ(streamed, c.want) << c.path << " (download) gave " << (downloaded ? received : downloaded.error());
  }
}

TEST(FetcherContract, RefusesAddressesThatAreNotHttps) {
  const std::string message = "Could not fetch an address that is not a valid https address.";
  const std::string port = std::to_string(servers().port("main"));
  std::string with_nul = "https://localhost:" + port + "/list";
  with_nul += '\0';
  with_nul += "x";
  const std::vector<std::string> addresses = {
      "",
      "http://localhost:" + port + "/list",
      "ftp://localhost:" + port + "/list",
      "localhost:" + port + "/list",
      "https://",
      "https://localhost:" + port + "/li st",
      "https://localhost:" + port + "/list\r\nHost: elsewhere",
      with_nul,
      "https://localhost:" + port + "/" + std::string(9000, 'a'),
  };
  const std::size_t before = servers().count("main_requests");
  const auto under_test = fetcher();
  for (const std::string& address : addresses) {
    EXPECT_EQ(under_test->fetch(address, kLimit), error(message)) << address.substr(0, 60);
  }
  EXPECT_EQ(servers().count("main_requests"), before);
}

TEST(FetcherContract, ChecksCertificatesAndHostNames) {
  const std::string& ca = servers().ca_pem();
  const std::string unverified = "Could not reach localhost: its certificate could not be verified.";
  const std::string unloadable = "Could not reach localhost: the trusted certificate authorities could not be loaded.";
  struct Case {
    std::string name;
    std::string ca_pem;
    std::string server;
    std::expected<std::string, std::string> want;
    // Wine's TLS gives up on the authority's own certificate (not for digital signatures) before any
    // certificate check, as a secure connection that could not be set up.
    bool beyond_wine = false;
  };
  const std::vector<Case> cases = {
      {"the test authority", ca, "other", "from the other server"},
      {"the authority twice", ca + "\n" + ca, "other", "from the other server"},
      {"only the system store", "", "other", error(unverified)},
      {"a certificate for another name", ca, "wrongname", error(unverified)},
      {"a certificate from an unknown authority", ca, "unknown", error(unverified)},
      {"a certificate whose time has passed", ca, "expired", error(unverified)},
      {"the authority's own certificate as the server's", ca, "authority", error(unverified), true},
      {"an authority of the trusted one's name but another key", ca, "impostor", error(unverified)},
      {"extra authorities that are not PEM", "not a certificate", "other", error(unloadable)},
      {"a PEM block that is not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       "other", error(unloadable)},
  };
  for (const Case& c : cases) {
    if (c.beyond_wine && ContractServers::under_wine()) continue;
    const auto under_test = make_system_fetcher(c.ca_pem, quick_options());
    const auto got = under_test->fetch(servers().base(c.server) + "/elsewhere", kLimit);
    EXPECT_EQ(got, c.want) << c.name << " gave " << describe(got);
  }
  // A host given by its address, which the certificate names as well (Wine matches certificates to
  // names only).
  if (!ContractServers::under_wine()) {
    const std::string by_address = "https://127.0.0.1:" + std::to_string(servers().port("other")) + "/elsewhere";
    EXPECT_EQ(make_system_fetcher(ca, quick_options())->fetch(by_address, kLimit), "from the other server");
  }
}

TEST(FetcherContract, EndsStalledAndSlowTransfersWithinTheirTimeOuts) {
  struct Case {
    std::string server;
    std::string path;
    FetchOptions options;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds at_most;
    bool beyond_wine = false;  // see AnswersCutOrMalformedAnswersWithOneSentence
  };
  FetchOptions short_total = quick_options();
  short_total.total_timeout = 1500ms;
  const std::vector<Case> cases = {
      {"main", "/hang", quick_options(), 900ms, 5s},
      {"main", "/trickle", quick_options(), 900ms, 5s},
      {"main", "/steady-forever", short_total, 1400ms, 5s},
      // A head dripped without end meets every receive time-out: its want of body bytes (the low-speed
      // rule) or the total time-out ends it.
      {"raw", "/dripped-head", short_total, 900ms, 5s},
  };
  for (const Case& c : cases) {
    if (c.beyond_wine && ContractServers::under_wine()) continue;
    const auto under_test = fetcher(c.options);
    const auto start = Clock::now();
    const auto got = under_test->fetch(servers().base(c.server) + c.path, kLimit);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(got, error("Could not fetch from localhost: the answer took too long."))
        << c.path << " gave " << describe(got);
    EXPECT_GE(elapsed, c.at_least) << c.path;
    EXPECT_LE(elapsed, c.at_most) << c.path;
  }
}

TEST(FetcherContract, NamesTheHostWhenNoConnectionCanBeMade) {
  struct Case {
    std::string address;
    std::string want;
  };
  const std::vector<Case> cases = {
      {servers().base("silent") + "/list", "Could not reach localhost: the connection timed out."},
      {servers().base("closed") + "/list",
       "Could not reach localhost: the connection was refused or the network is unreachable."},
      {"https://quillbeat-test.invalid/list",
       "Could not reach quillbeat-test.invalid: the host name could not be found."},
  };
  const auto under_test = fetcher();
  for (const Case& c : cases) {
    const auto start = Clock::now();
    const auto got = under_test->fetch(c.address, kLimit);
    EXPECT_EQ(got, error(c.want)) << c.address << " gave " << describe(got);
    EXPECT_LE(Clock::now() - start, 5s) << c.address;
  }
}

TEST(FetcherContract, StopsReadingAnEndlessBodyAtTheLimit) {
  const auto under_test = fetcher();
  const auto start = Clock::now();
  const auto got = under_test->fetch(servers().base("main") + "/endless", kLimit);
  EXPECT_LE(Clock::now() - start, 2s);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->size(), kLimit + 1);
  EXPECT_TRUE(*got == pattern(kLimit + 1));
  // The server notices the closed connection soon after; what it managed to send is bounded by what
  // the socket buffers can hold, not by the endless body.
  for (int i = 0; i < 500 && servers().count("endless_finished") == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(servers().count("endless_finished"), 1u);
  EXPECT_LT(servers().count("endless_bytes"), kLimit + servers().buffers());
}

TEST(FetcherContract, ServesManyConcurrentCalls) {
  constexpr int kThreads = 40;
  const auto under_test = fetcher(FetchOptions{});
  ASSERT_EQ(under_test->fetch(servers().base("main") + "/list", kLimit), R"({"payload":1})");
  std::vector<std::expected<std::string, std::string>> results(kThreads);
  std::vector<std::thread> workers;
  const auto start = Clock::now();
  for (int i = 0; i < kThreads; ++i) {
    workers.emplace_back(
        [&, i] { results[i] = under_test->fetch(servers().base("main") + "/tool-" + std::to_string(i), kLimit); });
  }
  for (std::thread& worker : workers) worker.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], "manifest " + std::to_string(i)) << describe(results[i]);
  // Each answer waits 50 ms at the server: calls one after another would take two seconds.
  EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST(FetcherContract, HonoursTheProxyEnvironment) {
  struct Case {
    std::string proxy;
    std::string no_proxy;
    std::expected<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {servers().proxy(), "", error("Could not reach localhost: the proxy refused the connection.")},
      {"http://quillbeat-proxy.invalid:3128", "", error("Could not reach localhost: the proxy could not be found.")},
      {"http://quillbeat-proxy.invalid:3128", "localhost", "from the other server"},
      {"http://quillbeat-proxy.invalid:3128", "example.com,.localhost", "from the other server"},
      {"http://quillbeat-proxy.invalid:3128", "*", "from the other server"},
      {"", "", "from the other server"},
  };
  for (const Case& c : cases) {
    // The lower-case names come first wherever names are told apart by case (Windows does not).
    const ScopedEnv proxy("https_proxy", c.proxy);
    const ScopedEnv no_proxy("no_proxy", c.no_proxy);
    const auto got = fetcher()->fetch(servers().base("other") + "/elsewhere", kLimit);
    EXPECT_EQ(got, c.want) << c.proxy << " / " << c.no_proxy << " gave " << describe(got);
  }
}

TEST(FetcherContract, DownloadsStreamTheBodyInOrder) {
  const auto under_test = fetcher(stall_options());
  std::string received;
  std::size_t chunks = 0;
  const auto got = under_test->download(servers().base("main") + "/package", [&](std::string_view chunk) {
    received += chunk;
    ++chunks;
    return true;
  });
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(received.size(), std::size_t{1} << 20);
  EXPECT_TRUE(received == pattern(std::size_t{1} << 20));
  EXPECT_GT(chunks, 1u);
}

TEST(FetcherContract, DownloadsAskForTheRestOfABodyWhileItsValidatorHolds) {
  const std::string etag = R"("v1-ranged")";
  const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
  const std::size_t size = 100000;
  const std::string whole = pattern(size);
  struct Case {
    std::string name;
    std::string path;
    std::uint64_t first_byte;  // where the download begins, with `validator`
    std::string validator;
    std::expected<Fetcher::Answer, std::string> want;
    std::size_t body_from;  // the body is `whole` from this byte
  };
  const auto part = [&](std::size_t first) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
  };
  const std::vector<Case> cases = {
      {"from the start", "/ranged", 0, "", Fetcher::Answer{200, "", etag}, 0},
      {"the rest", "/ranged", 1000, etag, Fetcher::Answer{206, part(1000), etag}, 1000},
      {"the last byte", "/ranged", size - 1, etag, Fetcher::Answer{206, part(size - 1), etag}, size - 1},
      {"the rest, through a redirect", "/hop-to-ranged", 5, etag, Fetcher::Answer{206, part(5), etag}, 5},
      {"the rest, by its date", "/ranged-by-date", 70000, date, Fetcher::Answer{206, part(70000), date}, 70000},
      {"a changed body", "/ranged", 1000, R"("v0-ranged")", Fetcher::Answer{200, "", etag}, 0},
      {"no validator", "/ranged", 1000, "", Fetcher::Answer{200, "", etag}, 0},
      {"a validator that is not a header value", "/ranged", 1000, etag + "\r\nX-Evil: 1",
       Fetcher::Answer{200, "", etag}, 0},
      {"a server that ignores ranges", "/ignores-ranges", 1000, etag, Fetcher::Answer{200, "", etag}, 0},
      {"past the end", "/ranged", size, etag, error("Could not fetch from localhost: it answered with status 416."), 0},
  };
  const auto under_test = fetcher(stall_options());
  for (const Case& c : cases) {
    std::optional<Fetcher::Answer> told;
    int answers = 0;
    std::string received;
    bool bytes_before_answer = false;
    const auto got = under_test->download(
        servers().base("main") + c.path, Fetcher::From{c.first_byte, c.validator},
        [&](const Fetcher::Answer& answer) {
          told = answer;
          ++answers;
          return true;
        },
        [&](std::string_view chunk) {
          bytes_before_answer = bytes_before_answer || (!told && !chunk.empty());
          received += chunk;
          return true;
        });
    if (!c.want) {
      EXPECT_EQ(got, error(c.want.error())) << c.name;
      EXPECT_EQ(received, "") << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    ASSERT_TRUE(told) << c.name;
    EXPECT_EQ(answers, 1) << c.name;
    EXPECT_FALSE(bytes_before_answer) << c.name;
    EXPECT_EQ(told->status, c.want->status) << c.name;
    EXPECT_EQ(told->content_range, c.want->content_range) << c.name;
    EXPECT_EQ(told->validator, c.want->validator) << c.name;
    EXPECT_TRUE(received == whole.substr(c.body_from)) << c.name << ": " << received.size() << " bytes";
  }

  // An answer sink that says no stops the download before its first byte.
  std::size_t bytes = 0;
  const auto refused = under_test->download(
      servers().base("main") + "/ranged", {1000, etag}, [](const Fetcher::Answer&) { return false; },
      [&](std::string_view chunk) {
        bytes += chunk.size();
        return true;
      });
  EXPECT_EQ(refused, error("The download was stopped."));
  EXPECT_EQ(bytes, 0u);
}

TEST(FetcherContract, DownloadsStopWhenTheSinkSaysSo) {
  struct Case {
    std::string name;
    std::function<bool(std::size_t total)> more;  // given the bytes received so far
  };
  const std::vector<Case> cases = {
      {"a sink that answers false", [](std::size_t total) { return total < 100'000; }},
      {"a sink that throws",
       [](std::size_t total) {
         if (total >= 100'000) throw std::runtime_error("the disk is full");
         return true;
       }},
  };
  for (const Case& c : cases) {
    const auto under_test = fetcher(stall_options());
    std::size_t total = 0;
    std::size_t calls_after_stop = 0;
    bool refused = false;
    const auto got = under_test->download(servers().base("main") + "/endless-download", [&](std::string_view chunk) {
      if (refused) ++calls_after_stop;
      total += chunk.size();
      refused = true;
      refused = !c.more(total);
      return !refused;
    });
    EXPECT_EQ(got, error("The download was stopped.")) << c.name;
    EXPECT_GE(total, 100'000u) << c.name;
    EXPECT_EQ(calls_after_stop, 0u) << c.name;
    EXPECT_EQ(under_test->fetch(servers().base("main") + "/list", kLimit), R"({"payload":1})") << c.name;
  }
}

TEST(FetcherContract, DownloadsHaveNoTotalTimeOutYetEndAStall) {
  FetchOptions options = stall_options();
  options.total_timeout = 1s;
  const auto under_test = fetcher(options);
  const std::string too_long = "Could not fetch from localhost: the answer took too long.";
  std::string received;
  const auto collect = [&received](std::string_view chunk) {
    received += chunk;
    return true;
  };
  const auto steady = under_test->download(servers().base("main") + "/steady", collect);
  EXPECT_TRUE(steady.has_value()) << steady.error();
  EXPECT_TRUE(received == pattern(100 * 500)) << received.size() << " bytes";
  EXPECT_EQ(under_test->fetch(servers().base("main") + "/steady", kLimit), error(too_long));

  received.clear();
  const auto start = Clock::now();
  EXPECT_EQ(under_test->download(servers().base("main") + "/stalls", collect), error(too_long));
  // What came before the stall, or under Wine none of it: its WinHTTP holds a chunk's bytes back until
  // the next chunk's head has come, and drops them when that read fails.
  EXPECT_TRUE(std::string_view("abc").starts_with(received)) << received;
  if (!ContractServers::under_wine()) {
    EXPECT_EQ(received, "abc");
  }
  EXPECT_GE(Clock::now() - start, 900ms);
  EXPECT_LE(Clock::now() - start, 8s);
}

// While no bytes come the sink is told empty chunks, so it can stop a stalled transfer long before the
// low-speed limit would (a minute by default): libcurl's progress calls tell them, WinHTTP's watchdog.
TEST(FetcherContract, ASinkCanStopAStalledDownloadWithinAboutASecond) {
  const auto under_test = fetcher(FetchOptions{});
  std::string received;  // read once the download has returned
  std::atomic<std::size_t> arrived{0};
  std::atomic<bool> answered{false};
  std::atomic<bool> stop{false};
  std::expected<void, std::string> got;
  std::thread downloader([&] {
    got = under_test->download(
        servers().base("main") + "/stalls", Fetcher::From{},
        [&](const Fetcher::Answer&) {
          answered = true;
          return true;
        },
        [&](std::string_view chunk) {
          received += chunk;
          arrived += chunk.size();
          return !stop;
        });
  });
  // What came before the stall, or under Wine none of it: its WinHTTP holds a chunk's bytes back until
  // the next chunk's head has come.
  const std::size_t before_the_stall = ContractServers::under_wine() ? 0 : 3;
  while (!answered || arrived < before_the_stall) std::this_thread::sleep_for(5ms);
  const auto asked = Clock::now();
  stop = true;
  downloader.join();
  const auto took = Clock::now() - asked;
  EXPECT_EQ(got, error("The download was stopped."));
  EXPECT_EQ(received, std::string("abc").substr(0, before_the_stall));
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST(FetcherContract, DownloadsFailWithTheSentencesOfFetch) {
  const std::string port = std::to_string(servers().port("main"));
  struct Case {
    std::string address;
    std::string want;
  };
  const std::vector<Case> cases = {
      {servers().base("main") + "/missing", "Could not fetch from localhost: it answered with status 404."},
      {servers().base("main") + "/broken", "Could not fetch from localhost: it answered with status 500."},
      {servers().base("main") + "/hop-to-http",
       "Could not fetch from localhost: it redirected to an address that is not https."},
      {servers().base("unknown") + "/list", "Could not reach localhost: its certificate could not be verified."},
      {"http://localhost:" + port + "/broken", "Could not fetch an address that is not a valid https address."},
  };
  const auto under_test = fetcher(stall_options());
  for (const Case& c : cases) {
    std::size_t bytes = 0;
    const auto got = under_test->download(c.address, [&bytes](std::string_view chunk) {
      bytes += chunk.size();
      return true;
    });
    EXPECT_EQ(got, error(c.want)) << c.address;
    EXPECT_EQ(bytes, 0u) << c.address;
  }
}

}  // namespace
}  // namespace quillbeat
