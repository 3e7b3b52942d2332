// What the release check takes from the program it is built into, handed down from that program's
// main: the programs it opens macOS images with, as an install does, and the fixed part of each
// package's download budget. quillbeat-sign gives the build's own programs (the QUILLBEAT_HDIUTIL and
// QUILLBEAT_PLUTIL settings) and the install's kDownloadBudgetBase; the copy built for the tests gives
// the stand-ins of tools/standins, since macOS's own cannot run there, and 3 seconds, so that a test of
// the budget runs in seconds (the part by size is the same). A plain value.
#pragma once

#include "core/os/mac_programs.h"

#include <chrono>

namespace quillbeat::sign {

struct Placement {
  os::MacPrograms programs;
  std::chrono::milliseconds budget_fixed_part{0};
};

}  // namespace quillbeat::sign
