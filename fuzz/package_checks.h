// What the manifest fuzz targets share: stopping the run when a property fails, the one tool entry
// their manifests are read for, and the form of a package's checksum, written out here rather than
// taken from the reader.
#pragma once

#include "core/catalogue/catalogue.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace quillbeat::fuzzing {

inline void require(bool holds) {
  if (!holds) std::abort();
}

inline const ToolEntry& tool_entry() {
  static const ToolEntry entry{
      .id = "quill",
      .name = "Tool quill",
      .summary = "Does one thing.",
      .package_prefix = "quill",
      .bundle_name = "Tool quill.app",
      .manifest_url = "https://downloads.example.com/quill/manifest.json",
      .public_key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=",
      .enabled = true,
      .info_url = std::nullopt,
  };
  return entry;
}

inline bool is_lower_hex_64(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace quillbeat::fuzzing
