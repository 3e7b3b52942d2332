/*
 * Fills in the tool paths the build names; time_limits keeps its defaults.
 */
#include "core/os/mac_programs.h"

#include "core/build_config.h"

namespace quillbeat::os {

MacPrograms build_mac_programs() {
  return MacPrograms{.plutil = build::kPlutil, .hdiutil = build::kHdiutil, .ditto = build::kDitto};
}

}  // namespace quillbeat::os
