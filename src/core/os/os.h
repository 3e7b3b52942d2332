// The operating-system services the program uses, in one place: one POSIX implementation
// (os_posix.cpp, built here) and the Windows forms (os_windows.cpp, not built on this host).
// Every function is safe to call from several threads at once; failures carry the system's own text.
#pragma once

namespace quillbeat::os {}  // namespace quillbeat::os
