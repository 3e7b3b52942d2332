// What is installed on this computer and how it compares with what the manifest offers.
// resolve_install_root may create folders; the rest only read. Safe from many threads.
#pragma once

#include "core/catalogue/settings.h"
#include "core/os/mac_programs.h"
#include "core/text/words.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillbeat {

// For InstallLocation::user, "Applications" under $HOME when HOME is an absolute path (created with its
// parents; failures ignored); the empty path, creating nothing, when HOME is unset, empty or relative:
// there is then no folder to install into. Else "/Applications".
[[nodiscard]] std::filesystem::path resolve_install_root(const Settings& settings);

// What a bundle's Contents/Info.plist says of it, as `program` (plutil) reports it in JSON: each
// member when it is text, else nothing.
struct BundleProperties {
  std::optional<std::string> identifier;  // CFBundleIdentifier
  std::optional<std::string> version;     // CFBundleShortVersionString
};

// The bundle's properties, or nothing when plutil fails (no readable Info.plist), runs past
// `time_limit` (it is ended) or writes anything but one JSON object. The status probe and the install
// read a bundle through this one reading, so they agree on what is a bundle and whose it is.
[[nodiscard]] std::optional<BundleProperties> read_bundle_properties(
    const std::filesystem::path& bundle, const std::filesystem::path& program = os::kPlistProgram,
    std::chrono::milliseconds time_limit = os::kPlistTimeLimit);

// The bundle's CFBundleShortVersionString when read_bundle_properties gives both the identifier and
// the version. Nothing on any failure.
[[nodiscard]] std::optional<std::string> probe_installed_version(
    const std::filesystem::path& bundle, const std::filesystem::path& program = os::kPlistProgram,
    std::chrono::milliseconds time_limit = os::kPlistTimeLimit);

// not_installed, up_to_date, update_available or newer_installed: pre-release tails after the first "-"
// are ignored, parts compared as numbers, an unreadable version reads as an update.
[[nodiscard]] ToolStatus tool_status(const std::optional<std::string>& installed, std::string_view offered);

}  // namespace quillbeat
