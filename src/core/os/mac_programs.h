// The three macOS programs an install starts, and how long each may run before it is ended and its
// step fails: plutil reads a bundle's Info.plist, hdiutil attaches and detaches a disk image, ditto
// copies a bundle. The program takes the paths the build names; tests point them at stand-ins.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace quillbeat::os {

inline constexpr std::string_view kPlistProgram = "/usr/bin/plutil";
// Reading one property list takes a moment; a plutil still running after this is ended.
inline constexpr std::chrono::milliseconds kPlistTimeLimit{10'000};

struct ProgramTimeLimits {
  std::chrono::milliseconds property_list = kPlistTimeLimit;      // plutil reading one Info.plist
  std::chrono::milliseconds disk_image{std::chrono::minutes(3)};  // hdiutil attaching or detaching an image
  // ditto copying a bundle: copy_base, and copy_per_mib for every MiB of the bundle (a slow disk's pace).
  std::chrono::milliseconds copy_base{std::chrono::minutes(2)};
  std::chrono::milliseconds copy_per_mib{std::chrono::seconds(1)};
};

struct MacPrograms {
  std::filesystem::path plutil;   // reads a bundle's Info.plist (macOS: /usr/bin/plutil)
  std::filesystem::path hdiutil;  // attaches and detaches a disk image (macOS: /usr/bin/hdiutil)
  std::filesystem::path ditto;    // copies a bundle (macOS: /usr/bin/ditto)
  ProgramTimeLimits time_limits = {};
};

// The three programs as the build names them, with the usual time limits.
[[nodiscard]] MacPrograms build_mac_programs();

}  // namespace quillbeat::os
