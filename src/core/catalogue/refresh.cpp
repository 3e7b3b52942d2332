/*
 * Turns the signed tool list into one offer per enabled tool. The list is fetched, its envelope
 * opened with the list key and its payload read for a channel, and the first step that fails ends
 * the refresh. Enabled entries are then moved into a vector whose indexes also name each tool's
 * outcome slot and worker, so results come out in list order whichever check ends first. A tool
 * whose check fails stays in the result with its message, so one bad manifest does not hide the
 * others.
 */
#include "core/catalogue/refresh.h"

#include "core/trust/signed_envelope.h"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace quillbeat {
namespace {

using Outcome = std::expected<ToolPackage, std::string>;

// Runs the check for one entry; nothing it throws leaves the worker.
void run_check(const ManifestCheck& check, const ToolEntry& entry, std::optional<Outcome>& outcome) noexcept {
  try {
    outcome = check(entry);
  } catch (...) {
    outcome = std::unexpected(std::string(kInternalErrorMessage));
  }
}

}  // namespace

std::expected<Catalogue, ReadFault> read_signed_list_at_fault(const CatalogueConnection& connection,
                                                              std::string_view channel,
                                                              const std::optional<std::string>& address) {
  auto body = connection.fetcher->fetch(address ? *address : list_address(connection, channel), kSignedBodyLimit);
  if (!body) return std::unexpected(document_fault(std::move(body.error())));
  auto payload = open_signed(*body, connection.list_key);
  if (!payload) return std::unexpected(document_fault(std::move(payload.error())));
  return read_catalogue_at_fault(*payload, channel);
}

std::expected<Catalogue, std::string> read_signed_list(const CatalogueConnection& connection, std::string_view channel,
                                                       const std::optional<std::string>& address) {
  auto catalogue = read_signed_list_at_fault(connection, channel, address);
  // Where the reading found its fault is dropped here; callers of this form get the sentence
  // alone.
  if (!catalogue) return std::unexpected(std::move(catalogue.error().message));
  return std::move(*catalogue);
}

std::expected<std::vector<ToolOffer>, std::string> refresh_catalogue(const CatalogueConnection& connection,
                                                                     const Settings& settings, std::string_view os,
                                                                     std::string_view arch) {
  // The references and views captured here stay valid because the call below joins its workers
  // before it returns.
  const ManifestCheck check = [&connection, os, arch](const ToolEntry& entry) {
    return check_manifest(connection, entry, os, arch);
  };
  return refresh_catalogue(connection, settings, check);
}

std::expected<std::vector<ToolOffer>, std::string> refresh_catalogue(const CatalogueConnection& connection,
                                                                     const Settings& settings,
                                                                     const ManifestCheck& check) {
  auto catalogue = read_signed_list(connection, to_word(settings.channel));
  if (!catalogue) return std::unexpected(std::move(catalogue.error()));

  std::vector<ToolEntry> enabled;
  for (ToolEntry& entry : catalogue->apps) {
    if (entry.enabled) enabled.push_back(std::move(entry));
  }

  // Each worker writes only its own slot; joining it hands the slot back to this thread. All workers
  // start before the first is joined, so the manifests are fetched at the same time. A jthread joins
  // when it goes, so no way out of this function leaves a worker running.
  std::vector<std::optional<Outcome>> outcomes(enabled.size());
  // Declared after the entries and outcomes, so on an early exit it is destroyed first and joins
  // its threads while the data they refer to still exists.
  std::vector<std::jthread> workers(enabled.size());
  for (std::size_t i = 0; i < enabled.size(); ++i) {
    try {
      // A thread copies its arguments, so the wrappers are needed to reach the shared check, the
      // entry and the slot themselves. Both vectors already have their full size, so these
      // references stay put.
      workers[i] = std::jthread(run_check, std::cref(check), std::cref(enabled[i]), std::ref(outcomes[i]));
    } catch (const std::system_error&) {
      outcomes[i] = std::unexpected(std::string(kInternalErrorMessage));
    }
  }

  std::vector<ToolOffer> offers;
  offers.reserve(enabled.size());
  for (std::size_t i = 0; i < enabled.size(); ++i) {
    // A worker that could not be started is not joinable, and its slot already holds the error.
    if (workers[i].joinable()) workers[i].join();
    // The entry may be moved only after the join, since the worker reads it by reference. By then
    // the slot is filled on every path, so the dereference holds.
    offers.push_back(ToolOffer{.entry = std::move(enabled[i]), .package = std::move(*outcomes[i])});
  }
  return offers;
}

}  // namespace quillbeat
