// The stand-ins for macOS's plutil, hdiutil and ditto (tools/standins/), built with every build: the
// one way a test names them. Their contracts are written at the top of each program's source.
#pragma once

#include "core/os/mac_programs.h"

#include <filesystem>
#include <string_view>

namespace quillbeat::testing {

// The stand-in named `name` ("plutil", "hdiutil" or "ditto").
[[nodiscard]] inline std::filesystem::path standin(std::string_view name) {
  return std::filesystem::path(QUILLBEAT_STANDIN_DIR) / name;
}

// The three stand-ins in place of macOS's programs, with the usual time limits.
[[nodiscard]] inline os::MacPrograms standin_programs() {
  return os::MacPrograms{.plutil = standin("plutil"), .hdiutil = standin("hdiutil"), .ditto = standin("ditto")};
}

}  // namespace quillbeat::testing
