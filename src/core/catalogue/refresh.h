// The catalogue refresh: fetch and verify the list, read it for the channel, then check every enabled
// tool's manifest at once, one worker thread per tool. Runs on a job's thread; workers share only the
// connection's fetcher and each writes only its own outcome.
#pragma once

#include "core/catalogue/catalogue.h"
#include "core/catalogue/manifest.h"
#include "core/catalogue/settings.h"
#include "core/net/connection.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {

inline constexpr std::string_view kInternalErrorMessage = "Internal error.";

// One enabled catalogue entry with the outcome of its manifest check.
struct ToolOffer {
  ToolEntry entry;
  std::expected<ToolPackage, std::string> package;
};

// The manifest check a refresh runs per tool; check_manifest in the program.
using ManifestCheck = std::function<std::expected<ToolPackage, std::string>(const ToolEntry&)>;

// Fetches "{base}/latest-{channel}.json" (limit 65536), or `address` when one is given (the maker's
// check of a list named by its own address), opens it with the list key and reads it for the channel;
// the first failing step's message unchanged. Shared by the refresh, the details job and the maker's tool.
[[nodiscard]] std::expected<Catalogue, std::string> read_signed_list(
    const CatalogueConnection& connection, std::string_view channel,
    const std::optional<std::string>& address = std::nullopt);

// The same, with where the list's reading found its fault (read_catalogue_at_fault); a fetch or
// envelope failure has its message only.
[[nodiscard]] std::expected<Catalogue, ReadFault> read_signed_list_at_fault(
    const CatalogueConnection& connection, std::string_view channel,
    const std::optional<std::string>& address = std::nullopt);

// One offer per enabled entry in list order, or the one message of the list's fetch, envelope or
// reading. A worker that throws or cannot be started gives its tool kInternalErrorMessage; the
// refresh returns only after every worker has ended.
[[nodiscard]] std::expected<std::vector<ToolOffer>, std::string> refresh_catalogue(
    const CatalogueConnection& connection, const Settings& settings, std::string_view os, std::string_view arch);

// The same with the per-tool check given by the caller.
[[nodiscard]] std::expected<std::vector<ToolOffer>, std::string> refresh_catalogue(
    const CatalogueConnection& connection, const Settings& settings, const ManifestCheck& check);

}  // namespace quillbeat
