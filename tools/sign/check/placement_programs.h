// The programs the check opens macOS images with, as an install does: in quillbeat-sign the build's
// own (the QUILLBEAT_HDIUTIL and QUILLBEAT_PLUTIL settings); in the copy built for the tests, the
// stand-ins of tools/standins, since macOS's own cannot run there. One source file of placement/ is
// built into each.
#pragma once

#include "core/os/mac_programs.h"

namespace quillbeat::sign {

[[nodiscard]] MacPrograms placement_programs();

}  // namespace quillbeat::sign
