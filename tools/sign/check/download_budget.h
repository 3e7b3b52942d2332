// How long the release check gives one package's whole download, the install's rule: a fixed part
// and the signed size at 16 KiB a second, so that a mirror that drips, or an answer that never ends,
// holds the check for minutes rather than days. Pure.
#pragma once

#include <chrono>
#include <cstdint>

namespace quillbeat::sign {

// The install's numbers: 2 minutes, and a second for every 16 KiB of the signed size.
inline constexpr std::chrono::seconds kBudgetFixedPart{120};
inline constexpr std::uint64_t kBudgetBytesPerSecond = std::uint64_t{16} << 10;

// The fixed part this program gives: kBudgetFixedPart in quillbeat-sign; in the copy built for the
// tests 3 seconds, so that a test of the budget runs in seconds (the part by size is the same). One
// source file of placement/ is built into each.
[[nodiscard]] std::chrono::milliseconds budget_fixed_part();

// The budget of a package of `size` bytes: `fixed` and size / kBudgetBytesPerSecond seconds.
[[nodiscard]] constexpr std::chrono::milliseconds download_budget(std::uint64_t size, std::chrono::milliseconds fixed) {
  return fixed + std::chrono::milliseconds(size * 1000 / kBudgetBytesPerSecond);
}

}  // namespace quillbeat::sign
