/*
 * Converts between bytes and padded Base64 text, with one alphabet string serving both directions:
 * encoding indexes it, and decoding uses the reverse table built from it at compile time. Decoding
 * validates length, padding and symbols before it produces a byte. Encoding no bytes gives an
 * empty text, which decoding refuses.
 */
#include "core/text/base64.h"

#include <array>

namespace quillbeat {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotASymbol = -1;

constexpr std::array<int, 256> make_symbol_values() {
  std::array<int, 256> values{};
  values.fill(kNotASymbol);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return values;
}

constexpr std::array<int, 256> kSymbolValues = make_symbol_values();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // The length check leaves at least four characters here, so looking at the last two stays in
  // bounds. A third "=" remains among the symbols and is refused there, as the table has no value
  // for it.
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view symbols = text.substr(0, text.size() - padding);
  for (const char c : symbols) {
    if (kSymbolValues[static_cast<unsigned char>(c)] == kNotASymbol) return std::nullopt;
  }

  std::vector<std::uint8_t> bytes;
  bytes.reserve(symbols.size() * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  // For "TWE=" the values are 19, 22 and 4: after two, 1238 >> 4 gives byte 77 and leaves 6; then
  // 388 >> 2 gives 97 and leaves 0. "TWF=" would leave 1 and is refused.
  for (const char c : symbols) {
    bits = (bits << 6) | static_cast<std::uint32_t>(kSymbolValues[static_cast<unsigned char>(c)]);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  // The leftover bits of the last symbol carry no data; a canonical encoder writes them as zero.
  if (bits != 0) return std::nullopt;
  return bytes;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  // One spare byte, say 77, splits into 19 and 16 and gives "TQ=="; with none left over nothing is
  // added.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += "==";
  } else if (rest == 2) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += '=';
  }
  return text;
}

}  // namespace quillbeat
