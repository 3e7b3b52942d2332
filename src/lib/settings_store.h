// settings.json in the per-user data directory: reading (never fails) and writing (whole file or
// nothing). Reads may run on several job threads while the main thread writes; a write replaces the
// file in one rename, so readers always see a whole file, old or new.
#pragma once

#include "core/settings.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillbeat {

inline constexpr std::string_view kInvalidSettingsMessage = "Invalid settings.";

// $XDG_DATA_HOME/com.quillbeat.app when XDG_DATA_HOME is absolute, else
// $HOME/.local/share/com.quillbeat.app, else "." (on Windows the roaming application-data folder).
[[nodiscard]] std::filesystem::path data_directory();

// The record in <dir>/settings.json, or the defaults whole on any problem (missing, unreadable, not one
// JSON object, a member repeated, missing, mistyped or null, text after the object, a bad value).
[[nodiscard]] Settings load_settings(const std::filesystem::path& dir);

// kInvalidSettingsMessage when the values fail the check; else creates the folder and writes the
// file's fixed layout through a new file renamed into place. Failures answer the system's text and
// leave any earlier settings.json as it was.
[[nodiscard]] std::expected<void, std::string> store_settings(const std::filesystem::path& dir,
                                                              const Settings& settings);

// The file's exact text for a record (seven lines, no line break after the closing brace).
[[nodiscard]] std::string settings_file_text(const Settings& settings);

}  // namespace quillbeat
