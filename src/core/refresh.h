// The catalogue refresh: fetch and verify the list, read it for the channel, then fetch every enabled
// tool's manifest at once and check each on the calling thread as it arrives, while the others are
// still on their way. Runs on a job's thread; starts no thread of its own (the fetcher's transfers run
// on the fetcher's thread).
#pragma once

#include "core/catalogue.h"
#include "core/connection.h"
#include "core/manifest.h"
#include "core/settings.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {

inline constexpr std::string_view kInternalErrorMessage = "Internal error.";

// One enabled catalogue entry with the outcome of its manifest check.
struct ToolOffer {
  AppEntry entry;
  std::expected<AppPackage, std::string> package;
};

// The manifest check a refresh runs per tool on its manifest's fetch (the body, or the fetcher's
// message); check_fetched_manifest in the program.
using ManifestCheck =
    std::function<std::expected<AppPackage, std::string>(const AppEntry&, const Fetcher::FetchResult& body)>;

// Fetches "{base}/latest-{channel}.json" (limit 65536), opens it with the list key and reads it for
// the channel; the first failing step's message unchanged. Shared by the refresh and the details job.
[[nodiscard]] std::expected<Catalogue, std::string> read_signed_list(const CatalogueConnection& connection,
                                                                     std::string_view channel);

// One offer per enabled entry in list order, or the one message of the list's fetch, envelope or
// reading. A check that throws gives its tool kInternalErrorMessage; the refresh returns only after
// every manifest's transfer has ended.
[[nodiscard]] std::expected<std::vector<ToolOffer>, std::string> refresh_catalogue(
    const CatalogueConnection& connection, const Settings& settings, std::string_view os, std::string_view arch);

// The same with the per-tool check given by the caller.
[[nodiscard]] std::expected<std::vector<ToolOffer>, std::string> refresh_catalogue(
    const CatalogueConnection& connection, const Settings& settings, const ManifestCheck& check);

}  // namespace quillbeat
