// Feeds arbitrary bytes to the settings file reader. Whatever it accepts must survive being written and
// read again unchanged.
#include "lib/commands/settings_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto settings = quillbeat::parse_settings_file(text);
  if (!settings) return 0;
  if (quillbeat::parse_settings_file(quillbeat::settings_file_text(*settings)) != settings) std::abort();
  return 0;
}
