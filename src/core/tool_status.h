// What is installed on this computer and how it compares with what the manifest offers.
// resolve_install_root may create folders; the rest only read. Safe from many threads.
#pragma once

#include "core/settings.h"
#include "core/words.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillbeat {

inline constexpr std::string_view kPlistProgram = "/usr/bin/plutil";

// "Applications" under $HOME (created with its parents; failures ignored) for InstallLocation::user,
// else "/Applications".
[[nodiscard]] std::filesystem::path resolve_install_root(const Settings& settings);

// The bundle's CFBundleShortVersionString as `program` (plutil) reports Contents/Info.plist in JSON,
// when the output is an object holding the text members CFBundleIdentifier and
// CFBundleShortVersionString. Nothing on any failure.
[[nodiscard]] std::optional<std::string> probe_installed_version(const std::filesystem::path& bundle,
                                                                 const std::filesystem::path& program = kPlistProgram);

// not_installed, up_to_date, update_available or newer_installed: pre-release tails after the first "-"
// are ignored, parts compared as numbers, an unreadable version reads as an update.
[[nodiscard]] ToolStatus tool_status(const std::optional<std::string>& installed, std::string_view offered);

}  // namespace quillbeat
