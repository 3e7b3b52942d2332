// What the fetcher's tests share: a byte limit, short time-outs, a recognisable body of any length and
// a short description of a result. Plain functions; safe from any thread.
#pragma once

#include "core/net/fetch.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

namespace quillbeat::testing {

// The limit the fetcher's tests pass to fetch.
inline constexpr std::size_t kLimit = 65536;

// Short time-outs, so a stalled transfer ends within a second or two.
inline FetchOptions quick_options() {
  using namespace std::chrono_literals;
  return FetchOptions{
      .connect_timeout = 1500ms, .total_timeout = 20s, .low_speed_bytes = 64, .low_speed_time = 1s, .max_redirects = 5};
}

// A transfer that gets no data for a second ends; the other limits are the defaults, so the handshakes
// of a slow (or sanitised) build are not mistaken for stalls.
inline FetchOptions stall_options() {
  using namespace std::chrono_literals;
  FetchOptions options;
  options.low_speed_time = 1s;
  options.download_low_speed_time = 1s;
  return options;
}

// `size` bytes of "abc…z" repeated, so a cut or reordered body shows.
inline std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// "error: {message}", or the body's size and its first 40 bytes, for a failing assertion to show.
inline std::string describe(const std::expected<std::string, std::string>& result) {
  if (!result) return "error: " + result.error();
  return "body of " + std::to_string(result->size()) + " bytes: " + result->substr(0, 40);
}

}  // namespace quillbeat::testing
