// The program's closed sets of words: the settings' channel, install location and theme, a tool's
// status, an install's phase and an install's outcome. Inside the program each is an enum; the words appear only where
// JSON, an address or a message is written or read, through the one to_word / from_word pair below.
// Pure; safe from any number of threads.
#pragma once

#include <optional>
#include <string_view>

namespace quillbeat {

// "stable", "early".
enum class Channel { stable, early };
// "system" (the computer's Applications folder), "user" (the one under the home folder).
enum class InstallLocation { system, user };
// "system", "light", "dark".
enum class Theme { system, light, dark };
// "not_installed", "up_to_date", "update_available", "newer_installed", "unavailable".
enum class ToolStatus { not_installed, up_to_date, update_available, newer_installed, unavailable };
// "waiting" (for another install of the same bundle folder to end), "downloading", "verifying",
// "installing": the steps of one tool's install, in the order they come.
enum class InstallPhase { waiting, downloading, verifying, installing };
// "installed", "updated", "already_installed", "failed", "cancelled".
enum class InstallOutcome { installed, updated, already_installed, failed, cancelled };

[[nodiscard]] std::string_view to_word(Channel value);
[[nodiscard]] std::string_view to_word(InstallLocation value);
[[nodiscard]] std::string_view to_word(Theme value);
[[nodiscard]] std::string_view to_word(ToolStatus value);
[[nodiscard]] std::string_view to_word(InstallPhase value);
[[nodiscard]] std::string_view to_word(InstallOutcome value);

// The value of one of the six sets above whose word is exactly `word` (byte for byte: letter case and
// spaces count), or nothing.
template <typename Set>
[[nodiscard]] std::optional<Set> from_word(std::string_view word);

}  // namespace quillbeat
