// The answers recorded in tests/data/ed25519 are libcrypto's own: OpenSSL takes every key, those that
// the portable equation answers for on every system included. Linux only (libgcrypt ends the process
// on the keys with a small coordinate).
#include "core/text/json.h"
#include "core/trust/ed25519.h"
#include "core/trust/ed25519_library.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

TEST(Ed25519OpenSsl, LibcryptoReachesEveryRecordedDecision) {
  int checked = 0;
  for (const std::string file : {"rfc8032_tests.json", "edge_cases.json", "small_coordinates.json"}) {
    std::ifstream stream(std::string(QUILLBEAT_TEST_DATA_DIR) + "/ed25519/" + file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    const auto vectors = parse_json_strict(text.str());
    ASSERT_TRUE(vectors && vectors->is_array()) << file;
    for (const Json& vector : *vectors) {
      const auto key = from_hex(vector.at("public_key").get<std::string>());
      const auto signature = from_hex(vector.at("signature").get<std::string>());
      const auto message = from_hex(vector.at("message").get<std::string>());
      ASSERT_EQ(key.size(), 32u);
      ASSERT_EQ(signature.size(), 64u);
      const std::span<const std::uint8_t, 32> key_bytes(key.data(), 32);
      const std::string expected = vector.at("expected").get<std::string>();
      if (!is_ed25519_point(key_bytes)) {
        EXPECT_EQ(expected, "reject-key") << file;
        continue;
      }
      const bool accepted = library_verifies_ed25519(key_bytes, std::span<const std::uint8_t, 64>(signature.data(), 64),
                                                     std::string(message.begin(), message.end()));
      // Above the bound S is refused before any library sees it; libcrypto refuses it too.
      EXPECT_EQ(accepted ? "accept" : "reject-signature", expected) << file << ": " << vector.dump();
      ++checked;
    }
  }
  EXPECT_GE(checked, 25);
}

}  // namespace
}  // namespace quillbeat
