// What the three jobs (snapshot, install, details) need from the build and the machine. The program
// fills it from the build; tests point it at local servers and fixture programs.
#pragma once

#include "core/net/connection.h"
#include "core/os/mac_programs.h"

#include <expected>
#include <functional>
#include <string>

namespace quillbeat {

struct JobContext {
  std::function<std::expected<CatalogueConnection, std::string>()> open_connection;
  std::string os;
  std::string arch;
  os::MacPrograms mac;  // what installs and version probes start
};

// The build's own: open_connection, the operating-system and processor words (the build target's unless
// a test build names others) and the three macOS programs as the build names them.
[[nodiscard]] JobContext build_job_context();

}  // namespace quillbeat
