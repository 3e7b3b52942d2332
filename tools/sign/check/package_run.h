// The release check's checking step: every gathered package downloaded and checked (check_package), a
// few at a time on the fetcher's one connection, in a private folder of the check's own in the
// temporary folder that is removed at the end. Once the check is interrupted no further package is
// started and every download stops.
#pragma once

#include "documents.h"
#include "interruption.h"
#include "placement.h"

#include "core/net/fetch.h"

#include <expected>
#include <string>

namespace quillbeat::sign {

// Writes each package's result into its row of `gathered`, opening images with `placement`'s programs
// and giving each download `placement`'s fixed budget. The message when there is no folder for
// the downloads: "cannot find a folder for the downloads: {detail}" or "cannot make a folder for the
// downloads: {detail}".
[[nodiscard]] std::expected<void, std::string> check_packages(Gathered& gathered, Fetcher& fetcher,
                                                              const Placement& placement, Interruption& interruption);

}  // namespace quillbeat::sign
