// The Ed25519 vectors in tests/data/ed25519: a file of them read as a JSON array, and their hex fields
// turned into bytes. A file that cannot be read or is not a non-empty array fails the test that reads it.
#pragma once

#include "core/text/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat::testing {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Exactly N bytes of hex; another length fails the test (and gives zeros where bytes are missing).
template <std::size_t N>
std::array<std::uint8_t, N> fixed_from_hex(std::string_view hex) {
  const auto bytes = from_hex(hex);
  std::array<std::uint8_t, N> fixed{};
  EXPECT_EQ(bytes.size(), N) << hex;
  std::copy_n(bytes.begin(), std::min(bytes.size(), N), fixed.begin());
  return fixed;
}

inline std::array<std::uint8_t, 32> key_from_hex(std::string_view hex) { return fixed_from_hex<32>(hex); }
inline std::array<std::uint8_t, 64> signature_from_hex(std::string_view hex) { return fixed_from_hex<64>(hex); }

inline Json read_vectors(const std::string& name) {
  std::ifstream file(std::string(QUILLBEAT_TEST_DATA_DIR) + "/ed25519/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  auto vectors = parse_json_strict(text.str());
  EXPECT_TRUE(vectors && vectors->is_array() && !vectors->empty()) << name;
  return vectors ? *vectors : Json::array();
}

}  // namespace quillbeat::testing
