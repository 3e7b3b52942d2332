// Reading an answer's Content-Range, for a download that asked for the rest of a body. Pure; safe from
// any number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillbeat {

// The bytes a part holds: `first` to `last`, both counted, of a body of `total` bytes.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;

  bool operator==(const ContentRange&) const = default;
};

// "bytes {first}-{last}/{total}" exactly (decimal digits, at most 19 each, first <= last < total), or
// nothing: an unknown total ("*"), spaces, signs or anything more are refused.
[[nodiscard]] std::optional<ContentRange> read_content_range(std::string_view text);

}  // namespace quillbeat
