// How long a catalogue refresh takes when every answer of the server is slow (150 ms), with 6 and with
// 40 enabled tools. A refresh should cost about two round trips, the list and then every manifest at
// once, so its time is reported against two sequential fetches from the same server in the same run
// ("per_two_fetches", aim 1.3 or below), together with the TLS handshakes the server saw per refresh
// and how many of them resumed an earlier session.
#include "core/catalogue/refresh.h"

#include "core/trust/signed_envelope.h"
#include "support/catalogue_fixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using testing::CatalogueFixture;
using testing::HttpsServer;

constexpr auto kServerDelay = std::chrono::milliseconds(150);

// A fresh connection, as every job of the program opens its own.
CatalogueConnection connect(const CatalogueFixture& fixture) {
  return CatalogueConnection{.base = fixture.server.base(),
                             .list_key = fixture.list_key.public_key(),
                             .fetcher = make_curl_fetcher(HttpsServer::ca_pem())};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median time of two sequential fetches of the list on one fresh connection.
double two_fetches_seconds(const CatalogueFixture& fixture) {
  std::vector<double> times;
  for (int round = 0; round < 5; ++round) {
    const CatalogueConnection connection = connect(fixture);
    const std::string address = list_address(connection, fixture.channel);
    const auto start = std::chrono::steady_clock::now();
    for (int fetch = 0; fetch < 2; ++fetch) {
      benchmark::DoNotOptimize(connection.fetcher->fetch(address, kSignedBodyLimit));
    }
    times.push_back(seconds_since(start));
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

void BM_RefreshWithSlowServer(benchmark::State& state) {
  const auto tools = static_cast<int>(state.range(0));
  CatalogueFixture fixture;
  for (int i = 0; i < tools; ++i) fixture.add_tool("tool-" + std::to_string(i));
  fixture.publish();
  fixture.server.set_delay(kServerDelay);
  const double baseline = two_fetches_seconds(fixture);

  const std::size_t handshakes_before = fixture.server.handshakes();
  const std::size_t resumed_before = fixture.server.resumed_handshakes();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const CatalogueConnection connection = connect(fixture);
    const auto offers = refresh_catalogue(connection, Settings{}, "windows", "x86_64");
    const double took = seconds_since(start);
    if (!offers || offers->size() != static_cast<std::size_t>(tools) ||
        !std::ranges::all_of(*offers, [](const ToolOffer& offer) { return offer.package.has_value(); })) {
      state.SkipWithError("the refresh did not check every tool");
      return;
    }
    state.SetIterationTime(took);
    total += took;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["two_fetches_ms"] = baseline * 1000;
  state.counters["per_two_fetches"] = total / iterations / baseline;
  state.counters["handshakes"] = static_cast<double>(fixture.server.handshakes() - handshakes_before) / iterations;
  state.counters["resumed"] = static_cast<double>(fixture.server.resumed_handshakes() - resumed_before) / iterations;
}

BENCHMARK(BM_RefreshWithSlowServer)->Arg(6)->Arg(40)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillbeat

BENCHMARK_MAIN();
