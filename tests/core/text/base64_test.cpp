#include "core/text/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesTheStandardVectors) {
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64(bytes_of(c.bytes)), c.text) << c.bytes;
    if (!c.text.empty()) {
      EXPECT_EQ(decode_base64_strict(c.text), bytes_of(c.bytes)) << c.text;
    }
  }
}

TEST(Base64, RefusesEverythingButCanonicalPaddedText) {
  const std::string_view refused[] = {
      "",          // empty
      "Zg",        // pad characters removed
      "Zm8",       // pad character removed
      "Zg=",       // length not a multiple of four
      "Zm9vY",     // length not a multiple of four
      "Zh==",      // unused low bits of the last symbol not zero
      "Zm9=",      // unused low bits of the last symbol not zero
      "Z===",      // three pad characters
      "====",      // nothing but padding
      "Zg==Zg==",  // padding in the middle
      "Z=g=",      // padding before a symbol
      "=Zm9",      // padding first
      "Zm9v ",     // trailing space
      " Zm9v",     // leading space
      "Zm9v\n",    // trailing line break
      "Zm\n9v",    // line break inside
      "-_-_",      // URL-safe alphabet
      "Zm9*",      // symbol outside the alphabet
      std::string_view("Zm\0v", 4),
      "Zm9v\xc3\xa9",  // non-ASCII
  };
  for (const std::string_view text : refused) {
    EXPECT_EQ(decode_base64_strict(text), std::nullopt) << '"' << text << '"';
  }
}

// Each byte string has exactly one accepted text: over every two-symbol and three-symbol ending, only as
// many texts decode as there are byte strings, and each is what the encoder writes.
TEST(Base64, EachByteStringHasExactlyOneAcceptedText) {
  constexpr std::string_view kSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  int accepted_one_byte = 0;
  int accepted_two_bytes = 0;
  std::string text;
  for (const char a : kSymbols) {
    for (const char b : kSymbols) {
      text = {a, b, '=', '='};
      if (const auto bytes = decode_base64_strict(text)) {
        ++accepted_one_byte;
        ASSERT_EQ(bytes->size(), 1u);
        ASSERT_EQ(encode_base64(*bytes), text);
      }
      for (const char c : kSymbols) {
        text = {a, b, c, '='};
        if (const auto bytes = decode_base64_strict(text)) {
          ++accepted_two_bytes;
          ASSERT_EQ(bytes->size(), 2u);
          ASSERT_EQ(encode_base64(*bytes), text);
        }
      }
    }
  }
  EXPECT_EQ(accepted_one_byte, 256);
  EXPECT_EQ(accepted_two_bytes, 65536);
}

TEST(Base64, RoundTripsRandomBytesOfEveryLengthUpToAHundred) {
  std::mt19937 random(20240611);
  for (std::size_t length = 1; length <= 100; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    const std::string text = encode_base64(bytes);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(decode_base64_strict(text), bytes) << text;
  }
}

}  // namespace
}  // namespace quillbeat
