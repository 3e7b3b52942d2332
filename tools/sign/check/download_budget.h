// How long the release check gives one package's whole download: the install's rule
// (download_budget in core/install/download.h), so that a mirror that drips, or an answer that never
// ends, holds the check for minutes rather than days. Pure.
#pragma once

#include "core/install/download.h"

#include <chrono>
#include <cstdint>

namespace quillbeat::sign {

// The budget of a package of `size` bytes: `fixed` (the program's own, check/placement.h), and the
// install's part by size.
[[nodiscard]] constexpr std::chrono::milliseconds download_budget(std::uint64_t size, std::chrono::milliseconds fixed) {
  return fixed + (quillbeat::download_budget(size) - kDownloadBudgetBase);
}

}  // namespace quillbeat::sign
