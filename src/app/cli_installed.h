// What `quillbeat-cli list` can still say when the tool list cannot be read: the application bundles
// in the install folder with their installed versions. Reads the folder and starts the property-list
// program once per bundle; safe from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillbeat {

struct InstalledBundle {
  std::string name;     // the bundle folder's name without ".app"
  std::string version;  // its CFBundleShortVersionString
};

// Every folder "{name}.app" directly in `root` whose Info.plist `plutil` reads with an identifier and a
// version (probe_installed_version), sorted by name; other entries are passed over. Nothing for an
// empty or unreadable `root`. At most kMaxInstalledBundles are looked at.
[[nodiscard]] std::vector<InstalledBundle> installed_bundles(const std::filesystem::path& root,
                                                             const std::filesystem::path& plutil,
                                                             std::chrono::milliseconds time_limit);

inline constexpr std::size_t kMaxInstalledBundles = 1000;

// The table "NAME INSTALLED", one bundle a line, columns padded as tool_listing pads them, every text
// made safe for a terminal; with no bundle the line "Nothing is installed in {root}.".
[[nodiscard]] std::string installed_listing(const std::vector<InstalledBundle>& bundles,
                                            const std::filesystem::path& root);

}  // namespace quillbeat
