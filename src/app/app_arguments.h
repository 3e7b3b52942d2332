// What the desktop program was asked, read from its arguments (those after the program's name), and
// its usage text. Pure: safe from any thread.
#pragma once

#include "lib/launch_mode.h"

#include <span>
#include <string>
#include <string_view>

namespace quillbeat {

// The argument WebKitWebDriver starts the browser it drives with; known only to a test build.
inline constexpr std::string_view kAutomationArgument = "--automation";

struct AppRequest {
  enum class Kind { kRun, kHelp, kVersion, kUsageError };
  Kind kind = Kind::kRun;
  LaunchMode mode = LaunchMode::kWindow;  // kRun
  std::string problem;                    // kUsageError: one line naming the argument, without a newline
};

// "--help" or "-h" anywhere: kHelp; else "--version" anywhere: kVersion. Otherwise every argument must
// be "--at-login" (then kAtLogin) or, when `automation`, kAutomationArgument; the first other one is a
// usage error, "Unknown option "{argument}"." for one that begins with "-", else "Unexpected argument
// "{argument}".".
[[nodiscard]] AppRequest read_app_arguments(std::span<const std::string_view> arguments, bool automation);

// The usage, ending with a newline.
[[nodiscard]] std::string app_usage();

// "quillbeat {version}" and a newline.
[[nodiscard]] std::string app_version();

}  // namespace quillbeat
