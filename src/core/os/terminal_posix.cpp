#include "core/os/terminal.h"

namespace quillbeat::os {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// The bytes already go out as they are.
void use_utf8_streams() {}

}  // namespace quillbeat::os
