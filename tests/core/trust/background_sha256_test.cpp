// SHA-256 on a thread of its own: the digest Sha256 gives for the same bytes, however they are given
// (around the ring's end, larger than the ring in one piece, in batches and below one, faster than it is
// hashed or slower).
#include "core/trust/background_sha256.h"

#include "core/trust/sha256.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <thread>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;

std::string random_bytes(std::size_t count) {
  std::mt19937 random(static_cast<unsigned>(count));
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST(BackgroundSha256, GivesSha256sDigestHoweverTheBytesArrive) {
  constexpr std::size_t kRing = BackgroundSha256::kRingBytes;
  constexpr std::size_t kBatch = BackgroundSha256::kBatchBytes;
  struct Case {
    std::string name;
    std::size_t size;
    std::size_t piece;
    std::string digest;  // of that many bytes "a" (a published vector); empty: random bytes, Sha256's digest
    // A pause after each piece, so that the hashing thread takes the bytes in batches that end anywhere
    // (given at full speed, they fill the ring before it wakes, and it takes the whole ring each time).
    std::chrono::microseconds pause = {};
  };
  const Case cases[] = {
      {"nothing", 0, 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"below one batch, in pieces of 7", 1000, 7, ""},
      {"a million bytes of a, in pieces of 7", 1'000'000, 7,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"exactly one batch", kBatch, kBatch, ""},
      {"the ring, wrapped around mid-piece", 3 * kRing + 5, 16'384 + 3, ""},
      {"the ring, wrapped around mid-batch", 3 * kRing + 5, 100'003, "", 300us},
      {"more than the ring in one piece", 2 * kRing + kBatch / 2, 2 * kRing + kBatch / 2, ""},
      {"the ring exactly, then one byte", kRing + 1, kRing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.digest.empty() ? random_bytes(c.size) : std::string(c.size, 'a');
    BackgroundSha256 hash;
    for (std::size_t at = 0; at < bytes.size(); at += c.piece) {
      hash.add(std::string_view(bytes).substr(at, c.piece));
      std::this_thread::sleep_for(c.pause);
    }
    EXPECT_EQ(hash.finish(), c.digest.empty() ? sha256_hex(bytes) : c.digest);
  }
}

}  // namespace
}  // namespace quillbeat
