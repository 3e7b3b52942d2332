// ASCII letter case, for the names the program compares without regard to it (hosts, bundle folders)
// and the one word it looks for in any case. Other bytes, UTF-8 included, stay as they are. Pure.
#pragma once

#include <string>
#include <string_view>

namespace quillbeat {

[[nodiscard]] constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with its ASCII letters lower-cased.
[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

}  // namespace quillbeat
