// What the desktop program was asked, read from its arguments (those after the program's name), and
// its usage text. Pure: safe from any thread.
#pragma once

#include "lib/host/launch_mode.h"

#include <span>
#include <string>
#include <string_view>

namespace quillbeat {

struct AppRequest {
  enum class Kind { kRun, kHelp, kVersion };
  Kind kind = Kind::kRun;
  LaunchMode mode = LaunchMode::kWindow;  // kRun
};

// "--help" or "-h" anywhere: kHelp; else "--version" anywhere: kVersion; else kRun in the launch mode
// the arguments ask for. Any other argument is ignored, as the program has always done, so that a
// shortcut or launcher that adds its own never keeps the window from opening.
[[nodiscard]] AppRequest read_app_arguments(std::span<const std::string_view> arguments);

// The usage, ending with a newline.
[[nodiscard]] std::string app_usage();

// "quillbeat {version}" and a newline.
[[nodiscard]] std::string app_version();

}  // namespace quillbeat
