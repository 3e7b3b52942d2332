// The Windows forms of the operating-system services. Not built on this host: it is compiled only
// by a Windows build, and nothing here has been run.
#include "core/os/os.h"

namespace quillbeat::os {}  // namespace quillbeat::os
