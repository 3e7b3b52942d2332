// The Windows build's page files: packed as they are, since that build has no Brotli decoder.
#include "lib/host/page_server.h"

namespace quillbeat {

std::expected<std::string, std::string> unpack(const PageFile& file) {
  if (file.packed.size() > kMaxPageFileBytes) {
    return std::unexpected("The page file " + std::string(file.path) + " is damaged.");
  }
  return std::string(file.packed);
}

}  // namespace quillbeat
