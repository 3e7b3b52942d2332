// How a copy of the desktop program was started, read from its arguments: to show its window, or by
// the start-at-login entry ("--at-login"). Safe from any thread.
#pragma once

#include "core/os/login_entry.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace quillbeat {

enum class LaunchMode { kWindow, kAtLogin };

// kAtLogin when `arguments` (those after the program's name) hold "--at-login" exactly; other
// arguments are not looked at here, and the program ignores them.
[[nodiscard]] inline LaunchMode launch_mode(std::span<const std::string_view> arguments) {
  return std::ranges::find(arguments, os::kAtLoginArgument) != arguments.end() ? LaunchMode::kAtLogin
                                                                               : LaunchMode::kWindow;
}

}  // namespace quillbeat
