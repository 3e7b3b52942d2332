/*
 * Writes the digest from finish_digest as lower-case hexadecimal, for a stream or a single text.
 */
#include "core/trust/sha256.h"

namespace quillbeat {

std::string Sha256::finish() {
  const auto digest = finish_digest();
  if (!digest) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest->size() * 2);
  for (const std::uint8_t byte : *digest) {
    // High half first: 0x3f gives "3f", 0x05 gives "05".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.add(bytes);
  return hash.finish();
}

}  // namespace quillbeat
