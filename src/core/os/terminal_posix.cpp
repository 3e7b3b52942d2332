#include "core/os/terminal.h"

#include <unistd.h>

namespace quillbeat::os {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// The bytes already go out as they are.
void use_utf8_streams() {}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace quillbeat::os
