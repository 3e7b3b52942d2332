// What opening a full-size signed list costs beside the signature check alone: open_signed of an
// envelope just under 64 KiB, a bare one-shot OpenSSL verification of the same canonical bytes, and
// the reading and canonical writing that make up the difference.
#include "core/text/base64.h"
#include "core/text/json.h"
#include "core/trust/signed_envelope.h"
#include "support/signing.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>

namespace {

using quillbeat::Json;

// One signing key and one payload in the forms the four benchmarks need: the signed body, the
// canonical bytes, and the raw key and signature that OpenSSL takes directly.
struct Fixture {
  quillbeat::testing::SigningKey key;
  Json payload;
  std::string body;
  std::string canonical;
  std::vector<std::uint8_t> key_bytes;
  std::vector<std::uint8_t> signature;

  Fixture() {
    payload = {{"channel", "stable"}, {"format_version", 1}, {"apps", Json::array()}};
    // The loop has no bound of its own; it ends only when one more entry would push the envelope
    // past the limit.
    for (int i = 0;; ++i) {
      const std::string id = "tool-" + std::to_string(i);
      // The summary carries a two-byte UTF-8 character and quotation marks, so reading and writing
      // also meet text that is not plain ASCII or needs escaping.
      Json entry = {{"id", id},
                    {"name", "Tool number " + std::to_string(i)},
                    {"summary", "A small free tool that does one thing well, \xc3\xa9 and \"quoted\" text."},
                    {"manifest_url", "https://example.org/tools/" + id + "/manifest.json"},
                    {"public_key", key.public_key()},
                    {"size", 1048576 + i}};
      Json grown = payload;
      grown["apps"].push_back(entry);
      // The whole envelope is measured, not the payload alone. The entry is tried on a copy, so on
      // break `payload` still holds the last list that fitted, at most 65536 bytes once signed.
      if (key.envelope(grown).size() > 64 * 1024) break;
      payload = std::move(grown);
    }
    body = key.envelope(payload);
    canonical = quillbeat::canonical_json(payload);
    key_bytes = *quillbeat::decode_base64_strict(key.public_key());
    signature = *quillbeat::decode_base64_strict(key.sign_base64(canonical));
  }
};

// Built on the first call and then shared. Each benchmark calls this before its loop, which keeps
// the slow building out of the timings.
const Fixture& fixture() {
  static const Fixture made;
  return made;
}

void BM_OpenSigned(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto payload = quillbeat::open_signed(f.body, f.key.public_key());
    if (!payload) std::abort();
    benchmark::DoNotOptimize(payload);
  }
  // Counts body bytes, while the bare verification counts canonical bytes, so compare the two by
  // time per iteration, not by bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.body.size()));
  state.counters["body_bytes"] = static_cast<double>(f.body.size());
}

void BM_BareEvpVerify(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // Key and context are made anew in each iteration, so their setup is part of the measured
    // time.
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, f.key_bytes.data(), f.key_bytes.size());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool verified =
        EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(context, f.signature.data(), f.signature.size(),
                         reinterpret_cast<const unsigned char*>(f.canonical.data()), f.canonical.size()) == 1;
    // Freed before the result is tested, so both outcomes release them.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    if (!verified) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.canonical.size()));
}

void BM_ParseStrict(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(quillbeat::parse_json_strict(f.body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.body.size()));
}

void BM_CanonicalJson(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(quillbeat::canonical_json(f.payload));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.canonical.size()));
}

BENCHMARK(BM_OpenSigned);
BENCHMARK(BM_BareEvpVerify);
BENCHMARK(BM_ParseStrict);
BENCHMARK(BM_CanonicalJson);

}  // namespace

BENCHMARK_MAIN();
