// The release check's gathering step: every enabled tool's manifest and details read exactly as the
// program reads them (one thread per tool, as the refresh does), giving the report's rows in order and
// the packages still to download. The documents are hostile input; any of them is read without fault.
#pragma once

#include "release_check.h"

#include "core/catalogue/catalogue.h"
#include "core/net/connection.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillbeat::sign {

// One package to check: its row in the report and what the check needs.
struct PackageJob {
  std::size_t report_row = 0;
  PackageRow row;
  const ToolEntry* entry = nullptr;  // in the catalogue the gathering read
};

// The report's rows, every package's still without its result, and the packages to check.
struct Gathered {
  std::vector<CheckRow> rows;
  std::vector<PackageJob> jobs;
};

// The details of `entry` read as the program reads them, then their app_id and version against the
// entry and the manifest's `version` (not compared when empty): the failure's sentence with the member
// at fault where the reader names one, or nothing.
[[nodiscard]] std::optional<ReadFault> details_failure(const CatalogueConnection& connection, const ToolEntry& entry,
                                                       const std::string& version);

// Reads the documents of every enabled entry of `catalogue` through `connection`; returns when all are read.
[[nodiscard]] Gathered gather_documents(const CatalogueConnection& connection, const Catalogue& catalogue);

}  // namespace quillbeat::sign
