// What both fetchers take from an answer's head, the same on every system: the most bytes a head may
// hold, and the body's announced length read strictly from its Content-Length headers. Pure; safe
// from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

namespace quillbeat {

// The most bytes the head of one answer (its status line and header lines, each with its line break,
// and the blank line) may hold; a longer one ends the transfer as broken off. Heads of the answers a
// fetch needs take a few hundred bytes.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// Why an answer's head cannot be used.
enum class HeadFault {
  kNotHttp,  // a Content-Length that is not a number, or two that differ
};

// The length the answer's Content-Length headers announce, given their values in order: nothing when
// there is none; the number when every value is the same run of 1 to 19 decimal digits (spaces and
// tabs around it aside); else HeadFault::kNotHttp.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, HeadFault> announced_length(
    std::span<const std::string_view> values);

}  // namespace quillbeat
