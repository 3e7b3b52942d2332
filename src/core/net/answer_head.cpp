/*
 * Reads a body's length from its Content-Length values: each is trimmed and must be plain digits,
 * and all must agree, or the head is refused.
 */
#include "core/net/answer_head.h"

#include <algorithm>

namespace quillbeat {
namespace {

constexpr std::size_t kMostDigits = 19;  // below 2^63 whatever the digits

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<std::uint64_t> length_of(std::string_view value) {
  const std::string_view digits = trimmed(value);
  if (digits.empty() || digits.size() > kMostDigits) return std::nullopt;
  // A sign, a decimal point or a comma list such as "42, 42" fails here.
  if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t length = 0;
  // No overflow check is needed: even nineteen nines fit an unsigned 64-bit number.
  for (const char c : digits) length = length * 10 + static_cast<std::uint64_t>(c - '0');
  return length;
}

}  // namespace

std::expected<std::optional<std::uint64_t>, HeadFault> announced_length(std::span<const std::string_view> values) {
  std::optional<std::uint64_t> announced;
  for (const std::string_view value : values) {
    const auto length = length_of(value);
    if (!length || (announced && *announced != *length)) return std::unexpected(HeadFault::kNotHttp);
    announced = length;
  }
  return announced;
}

}  // namespace quillbeat
