#include "core/trust/ed25519.h"

#include "core/text/base64.h"
#include "core/text/json.h"
#include "support/signing.h"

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

std::array<std::uint8_t, 32> key_from_hex(std::string_view hex) {
  const auto bytes = from_hex(hex);
  std::array<std::uint8_t, 32> key{};
  EXPECT_EQ(bytes.size(), key.size()) << hex;
  std::copy_n(bytes.begin(), std::min(bytes.size(), key.size()), key.begin());
  return key;
}

std::array<std::uint8_t, 64> signature_from_hex(std::string_view hex) {
  const auto bytes = from_hex(hex);
  std::array<std::uint8_t, 64> signature{};
  EXPECT_EQ(bytes.size(), signature.size()) << hex;
  std::copy_n(bytes.begin(), std::min(bytes.size(), signature.size()), signature.begin());
  return signature;
}

Json read_vectors(const std::string& name) {
  std::ifstream file(std::string(QUILLBEAT_TEST_DATA_DIR) + "/ed25519/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  auto vectors = parse_json_strict(text.str());
  EXPECT_TRUE(vectors && vectors->is_array() && !vectors->empty()) << name;
  return vectors ? *vectors : Json::array();
}

// The decision the envelope would reach for a raw message: the key check runs first, then verification.
std::string decide(const Json& vector) {
  const auto key = key_from_hex(vector.at("public_key").get<std::string>());
  const auto signature = signature_from_hex(vector.at("signature").get<std::string>());
  const auto message = from_hex(vector.at("message").get<std::string>());
  if (!is_ed25519_point(key)) return "reject-key";
  const std::string_view message_text(reinterpret_cast<const char*>(message.data()), message.size());
  return verify_ed25519(key, signature, message_text) ? "accept" : "reject-signature";
}

TEST(Ed25519, PublishedVectorsReachTheirDecision) {
  for (const std::string file : {"rfc8032_tests.json", "edge_cases.json"}) {
    const Json vectors = read_vectors(file);
    for (const Json& vector : vectors) {
      const std::string name =
          vector.contains("name") ? vector["name"].get<std::string>() : vector.at("condition").get<std::string>();
      EXPECT_EQ(decide(vector), vector.at("expected").get<std::string>()) << file << ": " << name;
    }
  }
}

TEST(Ed25519, ChangingAnyPartOfAnAcceptedVectorRefusesIt) {
  for (const Json& vector : read_vectors("rfc8032_tests.json")) {
    const auto key = key_from_hex(vector.at("public_key").get<std::string>());
    const auto signature = signature_from_hex(vector.at("signature").get<std::string>());
    const auto message = from_hex(vector.at("message").get<std::string>());
    const std::string text(message.begin(), message.end());
    ASSERT_TRUE(verify_ed25519(key, signature, text));

    EXPECT_FALSE(verify_ed25519(key, signature, text + "x"));
    for (const std::size_t byte : {0, 31, 32, 63}) {
      auto changed = signature;
      changed[byte] ^= 0x01;
      EXPECT_FALSE(verify_ed25519(key, changed, text)) << "signature byte " << byte;
    }
    auto other_key = key;
    other_key[0] ^= 0x01;
    EXPECT_FALSE(verify_ed25519(other_key, signature, text));
  }
}

// S + L verifies the same equation as S; only the bound refuses it.
TEST(Ed25519, RefusesSAtOrAboveTheGroupOrder) {
  const Json vector = read_vectors("rfc8032_tests.json").at(0);
  const auto key = key_from_hex(vector.at("public_key").get<std::string>());
  auto signature = signature_from_hex(vector.at("signature").get<std::string>());
  constexpr std::array<std::uint8_t, 32> kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                   0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                   0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + kOrder[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(verify_ed25519(key, signature, ""));

  std::copy(kOrder.begin(), kOrder.end(), signature.begin() + 32);
  EXPECT_FALSE(verify_ed25519(key, signature, ""));
}

TEST(Ed25519, DecodesPointsByTheRfcRules) {
  const struct {
    std::string_view name;
    std::string_view key_hex;
    bool point;
  } cases[] = {
      {"base point", "5866666666666666666666666666666666666666666666666666666666666666", true},
      {"identity, y = 1", "0100000000000000000000000000000000000000000000000000000000000000", true},
      {"y = 1 with the sign bit", "0100000000000000000000000000000000000000000000000000000000000080", false},
      {"y = p - 1, x = 0", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"y = p - 1 with the sign bit", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
      {"y = 0, x = sqrt(-1)", "0000000000000000000000000000000000000000000000000000000000000000", true},
      {"y = 0, the other x", "0000000000000000000000000000000000000000000000000000000000000080", true},
      {"y = 3", "0300000000000000000000000000000000000000000000000000000000000000", true},
      {"y = 2, no x", "0200000000000000000000000000000000000000000000000000000000000000", false},
      {"y = 7, no x", "0700000000000000000000000000000000000000000000000000000000000000", false},
      {"y = 7, no x, sign bit", "0700000000000000000000000000000000000000000000000000000000000080", false},
      {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = p + 3", "f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = 2^255 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_ed25519_point(key_from_hex(c.key_hex)), c.point) << c.name;
  }
}

TEST(Ed25519, FreshKeysArePointsAndTheirSignaturesVerify) {
  for (int i = 0; i < 20; ++i) {
    const testing::SigningKey signer;
    const auto key = decode_base64_strict(signer.public_key());
    const auto signature = decode_base64_strict(signer.sign_base64("message " + std::to_string(i)));
    ASSERT_TRUE(key && key->size() == 32 && signature && signature->size() == 64);
    const std::span<const std::uint8_t, 32> key_bytes(key->data(), 32);
    const std::span<const std::uint8_t, 64> signature_bytes(signature->data(), 64);
    EXPECT_TRUE(is_ed25519_point(key_bytes));
    EXPECT_TRUE(verify_ed25519(key_bytes, signature_bytes, "message " + std::to_string(i)));
    EXPECT_FALSE(verify_ed25519(key_bytes, signature_bytes, "message " + std::to_string(i + 1)));
  }
}

}  // namespace
}  // namespace quillbeat
