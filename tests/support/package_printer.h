// How GoogleTest prints a manifest check's outcome in failure messages.
#pragma once

#include "core/catalogue/manifest.h"

#include <expected>
#include <ostream>
#include <string>

namespace quillbeat {

using Outcome = std::expected<ToolPackage, std::string>;

inline void PrintTo(const Outcome& outcome, std::ostream* out) {
  if (!outcome) {
    *out << "message \"" << outcome.error() << '"';
    return;
  }
  *out << "package {" << outcome->version << ", " << outcome->filename << ", " << outcome->url << ", "
       << outcome->sha256 << ", " << outcome->size << "}";
}

}  // namespace quillbeat
