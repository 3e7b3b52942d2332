// The release check's rows for one tool's documents, and the reading of a manifest the program refuses
// into rows element by element. The manifest is hostile input: any JSON value at all is read without
// fault. Pure; safe from any number of threads.
#pragma once

#include "release_check.h"

#include "core/catalogue/catalogue.h"
#include "core/catalogue/manifest.h"
#include "core/text/json.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quillbeat::sign {

// What reading one tool's documents gave: rows in report order (its package rows' results to come).
struct ToolReading {
  std::vector<CheckRow> rows;
  std::vector<std::pair<std::size_t, PackageRow>> packages;  // index into rows
};

// The row of a tool's manifest or details that cannot be used.
[[nodiscard]] CheckRow document_row(RowKind kind, const ToolEntry& entry, std::string version, std::string failure);

// The row of a package entry that passed every rule, its failure still to be found by its check.
[[nodiscard]] CheckRow package_row(const ToolEntry& entry, const std::string& version, const PackageRow& row);

// Appends to `reading` the rows of `payload`, which the program refused with `refusal`: first the
// manifest's row with that refusal (and the version when it is a version triple), then, when the
// payload is an object with a version triple and an `artifacts` array, one row per element in order.
// An element that passes the package rules gets a row without failure and a place in
// reading.packages; any other gets the rules' sentence, or, for a pair of the table whose file name is
// neither allowed form, a sentence naming both. Every failure sentence ends in a full stop.
void read_refused_manifest(const Json& payload, const ToolEntry& entry, const std::string& refusal,
                           ToolReading& reading);

}  // namespace quillbeat::sign
