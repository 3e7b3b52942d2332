// settings.json in the per-user data directory (os::data_directory): reading (never fails) and writing
// (whole file or nothing). A data directory that is not absolute (the "." of a system that names no
// folder: the working folder, which is the person's) is neither read nor written. Reads may run on several job threads
// while the main thread writes; a write replaces the file in one rename, so readers always see a whole file, old or
// new.
#pragma once

#include "core/catalogue/settings.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillbeat {

// settings.json is read only up to this size; a larger file reads as the defaults.
inline constexpr std::size_t kSettingsFileLimit = 64 * 1024;

inline constexpr std::string_view kNoHomeSettingsMessage =
    "The settings could not be saved: this account has no home folder to keep them in.";

// The record in <dir>/settings.json, or the defaults whole on any problem (a `dir` that is not
// absolute, the file missing, unreadable, not one JSON object, a member repeated, missing, mistyped or
// null, text after the object, a bad value).
[[nodiscard]] Settings load_settings(const std::filesystem::path& dir);

// The record in the text of a settings file: at most kSettingsFileLimit bytes, exactly one JSON
// object (no byte-order mark, no zero byte anywhere, only whitespace after it, nested at most kMaxJsonDepth deep) in
// which no member is named twice (names inside the values of ignored members are not compared), read by
// settings_from_json. Nothing otherwise.
[[nodiscard]] std::optional<Settings> parse_settings_file(std::string_view text);

// For a `dir` that is not absolute, kNoHomeSettingsMessage and nothing is made or written. Else creates
// the folder and writes the file's fixed layout over settings.json in one step (os::replace_file: a new file
// ".settings.json.<pid>.<n>.tmp" beside it, flushed to disk and renamed over it). Failures answer the
// system's text, remove the new file and leave any earlier settings.json as it was. A writer killed
// mid-write can leave its new file behind; readers never look at those, and each store removes the
// ones whose writing process has ended (os::remove_abandoned_replacements).
[[nodiscard]] std::expected<void, std::string> store_settings(const std::filesystem::path& dir,
                                                              const Settings& settings);

// The file's exact text for a record (seven lines, no line break after the closing brace).
[[nodiscard]] std::string settings_file_text(const Settings& settings);

}  // namespace quillbeat
