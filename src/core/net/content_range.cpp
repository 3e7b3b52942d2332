#include "core/net/content_range.h"

namespace quillbeat {
namespace {

constexpr std::size_t kMostDigits = 19;  // below 2^63, so no sum overflows

// Takes a number off the front of `text`, up to `end` (not taken) or the end of the text.
std::optional<std::uint64_t> take_number(std::string_view& text, std::optional<char> end) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    if (digits == kMostDigits) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  if (end) {
    if (text.empty() || text.front() != *end) return std::nullopt;
    text.remove_prefix(1);
  } else if (!text.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<ContentRange> read_content_range(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (!text.starts_with(kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const auto first = take_number(text, '-');
  if (!first) return std::nullopt;
  const auto last = take_number(text, '/');
  if (!last) return std::nullopt;
  const auto total = take_number(text, std::nullopt);
  if (!total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

}  // namespace quillbeat
