// The release check's gathering step: every enabled tool's manifest and details read exactly as the
// program reads them (one thread per tool, as the refresh does), giving the report's rows in order and
// the packages still to download. The documents are hostile input; any of them is read without fault.
#pragma once

#include "release_check.h"

#include "core/catalogue/catalogue.h"
#include "core/net/connection.h"
#include "sign/key_diagnosis.h"
#include "sign/sites.h"

#include <cstddef>
#include <optional>
#include <span>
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

// A document the program refuses: its sentence, and what the maker's tool adds on a line of its own.
struct DocumentFailure {
  std::string sentence;
  std::optional<std::string> at_fault;  // fault_place's line, or signature_failure's
  // The program shows these details all the same: the fault is the maker's tool's own advice (a
  // version that differs from the manifest's), not a refusal.
  bool advice = false;
};

// The details of `entry` read as the program reads them, then their app_id and version against the
// entry and the manifest's `version` (not compared when empty, and only advice): the failure, or nothing. For details
// whose signature fails with the list key, at_fault names it, and the entry's own key when the
// signature verifies with that.
// A site or support link off `sites` is advice too (off_site_link).
[[nodiscard]] std::optional<DocumentFailure> details_failure(const CatalogueConnection& connection,
                                                             const ToolEntry& entry, const std::string& version,
                                                             const Sites& sites);

// For a manifest the program refused with kManifestRefusedMessage: when the entry's key verifies
// nothing, key_fault's line; else when its signature fails with the entry's key, the line naming that
// key, and the list key or the one of the other `entries` whose key the signature verifies with (else
// "nor with" the list key). Fetches the manifest once more.
[[nodiscard]] std::optional<std::string> manifest_signature_failure(const CatalogueConnection& connection,
                                                                    const ToolEntry& entry,
                                                                    std::span<const ToolEntry> entries);

// Reads the documents of every enabled entry of `catalogue` through `connection`; returns when all are read.
[[nodiscard]] Gathered gather_documents(const CatalogueConnection& connection, const Catalogue& catalogue,
                                        const Sites& sites);

}  // namespace quillbeat::sign
