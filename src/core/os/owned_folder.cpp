/*
 * Deletes the owned tree on destruction, discarding errors.
 */
#include "core/os/owned_folder.h"

#include <system_error>

namespace quillbeat::os {

OwnedFolder::~OwnedFolder() {
  // Throwing from this destructor would call std::terminate.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quillbeat::os
