// The POSIX forms of the operating-system services (Linux and macOS).
#include "core/os/os.h"

namespace quillbeat::os {}  // namespace quillbeat::os
