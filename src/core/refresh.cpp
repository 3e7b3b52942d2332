#include "core/refresh.h"

#include "core/signed_envelope.h"

#include <optional>
#include <utility>

namespace quillbeat {
namespace {

using Outcome = std::expected<AppPackage, std::string>;

// Runs the check for one entry; nothing it throws leaves it.
Outcome run_check(const ManifestCheck& check, const AppEntry& entry, const Fetcher::FetchResult& body) noexcept {
  try {
    return check(entry, body);
  } catch (...) {
    return std::unexpected(std::string(kInternalErrorMessage));
  }
}

}  // namespace

std::expected<Catalogue, std::string> read_signed_list(const CatalogueConnection& connection,
                                                       std::string_view channel) {
  auto body = connection.fetcher->fetch(list_address(connection, channel), kSignedBodyLimit);
  if (!body) return std::unexpected(std::move(body.error()));
  auto payload = open_signed(*body, connection.list_key);
  if (!payload) return std::unexpected(std::move(payload.error()));
  return read_catalogue(*payload, channel);
}

std::expected<std::vector<ToolOffer>, std::string> refresh_catalogue(const CatalogueConnection& connection,
                                                                     const Settings& settings, std::string_view os,
                                                                     std::string_view arch) {
  const ManifestCheck check = [os, arch](const AppEntry& entry, const Fetcher::FetchResult& body) {
    return check_fetched_manifest(entry, body, os, arch);
  };
  return refresh_catalogue(connection, settings, check);
}

std::expected<std::vector<ToolOffer>, std::string> refresh_catalogue(const CatalogueConnection& connection,
                                                                     const Settings& settings,
                                                                     const ManifestCheck& check) {
  auto catalogue = read_signed_list(connection, to_word(settings.channel));
  if (!catalogue) return std::unexpected(std::move(catalogue.error()));

  std::vector<AppEntry> enabled;
  for (AppEntry& entry : catalogue->apps) {
    if (entry.enabled) enabled.push_back(std::move(entry));
  }

  // Every manifest is asked for at once; each is checked here as it arrives, while the fetcher's own
  // thread goes on receiving the others.
  std::vector<std::string> addresses;
  addresses.reserve(enabled.size());
  for (const AppEntry& entry : enabled) addresses.push_back(entry.manifest_url);
  std::vector<std::optional<Outcome>> outcomes(enabled.size());
  connection.fetcher->fetch_each(addresses, kSignedBodyLimit, [&](std::size_t index, const Fetcher::FetchResult& body) {
    outcomes[index] = run_check(check, enabled[index], body);
  });

  std::vector<ToolOffer> offers;
  offers.reserve(enabled.size());
  for (std::size_t i = 0; i < enabled.size(); ++i) {
    offers.push_back(ToolOffer{.entry = std::move(enabled[i]), .package = std::move(*outcomes[i])});
  }
  return offers;
}

}  // namespace quillbeat
