/*
 * Points all three programs into QUILLBEAT_STANDIN_DIR, which the build must define as a path
 * string.
 */
#include "../placement_programs.h"

#include <filesystem>

namespace quillbeat::sign {

MacPrograms placement_programs() {
  const std::filesystem::path standins(QUILLBEAT_STANDIN_DIR);
  return MacPrograms{.plutil = standins / "plutil", .hdiutil = standins / "hdiutil", .ditto = standins / "ditto"};
}

}  // namespace quillbeat::sign
