// What the three jobs (snapshot, install, details) need from the build and the machine. The program
// fills it from the build; tests point it at local servers and fixture programs.
#pragma once

#include "core/catalogue/tool_status.h"
#include "core/net/connection.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace quillbeat {

// How long each program a job starts may run before it is ended and its step fails.
struct ProgramTimeLimits {
  std::chrono::milliseconds property_list = kPlistTimeLimit;      // plutil reading one Info.plist
  std::chrono::milliseconds disk_image{std::chrono::minutes(3)};  // hdiutil attaching or detaching an image
  // ditto copying a bundle: copy_base, and copy_per_mib for every MiB of the bundle (a slow disk's pace).
  std::chrono::milliseconds copy_base{std::chrono::minutes(2)};
  std::chrono::milliseconds copy_per_mib{std::chrono::seconds(1)};
};

struct JobContext {
  std::function<std::expected<CatalogueConnection, std::string>()> open_connection;
  std::string os;
  std::string arch;
  std::filesystem::path plist_program;    // reads a bundle's Info.plist (macOS: /usr/bin/plutil)
  std::filesystem::path hdiutil_program;  // attaches and detaches a disk image (macOS: /usr/bin/hdiutil)
  std::filesystem::path ditto_program;    // copies a bundle (macOS: /usr/bin/ditto)
  ProgramTimeLimits time_limits = {};
};

// The build's own: open_connection, the operating-system and processor words (the build target's unless
// a test build names others) and the three macOS programs as the build names them.
[[nodiscard]] JobContext build_job_context();

}  // namespace quillbeat
