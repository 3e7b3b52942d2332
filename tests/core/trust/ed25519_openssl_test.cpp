// The answers recorded in tests/data/ed25519 are libcrypto's own: OpenSSL takes every key, those that
// the portable equation answers for on every system included. Linux only (libgcrypt ends the process
// on the keys with a small coordinate).
#include "core/text/json.h"
#include "core/trust/ed25519.h"
#include "core/trust/ed25519_library.h"
#include "support/ed25519_vectors.h"

#include <gtest/gtest.h>

#include <string>

namespace quillbeat {
namespace {

using testing::from_hex;
using testing::key_from_hex;
using testing::read_vectors;
using testing::signature_from_hex;

TEST(Ed25519OpenSsl, LibcryptoReachesEveryRecordedDecision) {
  int checked = 0;
  for (const std::string file : {"rfc8032_tests.json", "edge_cases.json", "small_coordinates.json"}) {
    for (const Json& vector : read_vectors(file)) {
      const auto key = key_from_hex(vector.at("public_key").get<std::string>());
      const auto signature = signature_from_hex(vector.at("signature").get<std::string>());
      const auto message = from_hex(vector.at("message").get<std::string>());
      const std::string expected = vector.at("expected").get<std::string>();
      if (!is_ed25519_point(key)) {
        EXPECT_EQ(expected, "reject-key") << file;
        continue;
      }
      const bool accepted = library_verifies_ed25519(key, signature, std::string(message.begin(), message.end()));
      // Above the bound S is refused before any library sees it; libcrypto refuses it too.
      EXPECT_EQ(accepted ? "accept" : "reject-signature", expected) << file << ": " << vector.dump();
      ++checked;
    }
  }
  EXPECT_GE(checked, 25);
}

}  // namespace
}  // namespace quillbeat
