// Base64 (RFC 4648, standard alphabet) for keys and signatures.
// Pure functions; safe to call from any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {

// Decodes only canonical padded Base64: non-empty, length a multiple of four, nothing outside
// A-Z a-z 0-9 + / =, at most two "=" and only at the end, unused low bits of the last symbol zero.
// Gives nothing for anything else (whitespace, line breaks and the URL-safe alphabet included).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

// Canonical padded Base64 of the bytes.
[[nodiscard]] std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace quillbeat
