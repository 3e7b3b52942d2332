/*
 * Reads the manifest and details of each enabled tool on a thread of its own and turns them into
 * report rows and package jobs. Each thread fills one reading, with row numbers that count from
 * that tool's first row; once all threads have ended, the readings are joined in catalogue order
 * and the numbers shifted to fit the whole report. A refused document becomes a row with its
 * sentence and, where one can be worked out, a line on what is at fault.
 */
#include "documents.h"

#include "refused_manifest.h"
#include "sign/fault_place.h"

#include "core/catalogue/details.h"
#include "core/catalogue/manifest.h"
#include "core/trust/signed_envelope.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>

namespace quillbeat::sign {
namespace {

NamedKey list_key(const CatalogueConnection& connection) {
  return NamedKey{"the list key given with --key", connection.list_key};
}

NamedKey entry_key(const ToolEntry& entry) {
  return NamedKey{entry.id + "'s public_key in the list", entry.public_key};
}

// The manifest comes first because its version is what the details are compared with. A refused
// manifest does not stop the details from being read; if no version was found, version stays empty
// and that comparison is left out.
ToolReading read_tool(const CatalogueConnection& connection, const Catalogue& catalogue, const ToolEntry& entry,
                      const Sites& sites) {
  ToolReading reading;
  std::string version;
  const auto payload = open_manifest(connection, entry);
  if (!payload) {
    reading.rows.push_back(document_row(RowKind::kManifest, entry, std::string(), payload.error()));
    // Only this refusal calls for trying keys; any other error, already in the row, gets no second
    // fetch.
    if (payload.error() == kManifestRefusedMessage) {
      reading.rows.back().at_fault = manifest_signature_failure(connection, entry, catalogue.apps);
    }
  } else if (auto manifest = read_manifest_at_fault(*payload, entry); !manifest) {
    read_refused_manifest(*payload, entry, manifest.error().message, reading);
    if (!reading.rows.empty()) {
      version = reading.rows.front().version;
      reading.rows.front().at_fault = fault_place(manifest.error(), "artifacts");
    }
  } else {
    version = manifest->version;
    for (PackageRow& row : manifest->packages) {
      // Must come before the push_back below: the size at this moment is the index the package's
      // row is about to take.
      reading.packages.emplace_back(reading.rows.size(), row);
      reading.rows.push_back(package_row(entry, version, row));
    }
  }
  if (entry.info_url) {
    if (auto failure = details_failure(connection, entry, version, sites)) {
      reading.rows.push_back(document_row(RowKind::kDetails, entry, version, std::move(failure->sentence)));
      reading.rows.back().at_fault = std::move(failure->at_fault);
    }
  }
  return reading;
}

}  // namespace

// The caller must have seen that info_url is set, as it is dereferenced unasked. The tests run
// from fetch to signature, app_id, contents, version and links, and the first failure is the one
// returned.
std::optional<DocumentFailure> details_failure(const CatalogueConnection& connection, const ToolEntry& entry,
                                               const std::string& version, const Sites& sites) {
  const auto body = connection.fetcher->fetch(*entry.info_url, kSignedBodyLimit);
  if (!body) return DocumentFailure{body.error(), std::nullopt};
  const auto payload = open_signed(*body, connection.list_key);
  if (!payload) {
    return DocumentFailure{std::string(kDetailsRefusedMessage),
                           signature_failure(*body, list_key(connection), entry_key(entry))};
  }
  if (payload->is_object()) {
    const auto app_id = payload->find("app_id");
    // Tested ahead of the full reading so that the sentence can name both ids. An app_id that is
    // absent or not a string is left to read_details_at_fault.
    if (app_id != payload->end() && app_id->is_string() && app_id->get<std::string>() != entry.id) {
      return DocumentFailure{
          "the details are for app_id " + app_id->get<std::string>() + "; the entry's id is " + entry.id + ".",
          std::nullopt};
    }
  }
  const auto details = read_details_at_fault(*payload, entry.id);
  if (!details) return DocumentFailure{details.error().message, fault_place(details.error(), "")};
  if (!version.empty() && !same_version(details->version, version)) {
    return DocumentFailure{"the details say version " + details->version + "; the manifest says " + version + ".",
                           std::nullopt, true};
  }
  if (auto off_site = off_site_link(*details, sites)) return DocumentFailure{*off_site + ".", std::nullopt, true};
  return std::nullopt;
}

std::optional<std::string> manifest_signature_failure(const CatalogueConnection& connection, const ToolEntry& entry,
                                                      std::span<const ToolEntry> entries) {
  if (auto fault = key_fault(entry_key(entry))) return fault;
  const auto body = connection.fetcher->fetch(entry.manifest_url, kSignedBodyLimit);
  // With no body there is nothing to try keys on, so the row keeps its refusal without a further
  // line.
  if (!body) return std::nullopt;
  // The likeliest slips: the list key, or another of the maker's tools' keys.
  std::vector<NamedKey> candidates{list_key(connection)};
  for (const ToolEntry& other : entries) candidates.push_back(entry_key(other));
  return signature_failure_among(*body, entry_key(entry), candidates, list_key(connection));
}

Gathered gather_documents(const CatalogueConnection& connection, const Catalogue& catalogue, const Sites& sites) {
  std::vector<const ToolEntry*> enabled;
  for (const ToolEntry& entry : catalogue.apps) {
    if (entry.enabled) enabled.push_back(&entry);
  }
  // Every tool's documents at once, as the refresh reads them.
  std::vector<ToolReading> readings(enabled.size());
  {
    // Leaving this block joins the threads, so the readings are complete before they are used
    // below. No lock is needed: readings already has its full length, and each thread writes only
    // its own element.
    std::vector<std::jthread> readers;
    for (std::size_t i = 0; i < enabled.size(); ++i) {
      const auto read = [&, i] { readings[i] = read_tool(connection, catalogue, *enabled[i], sites); };
      try {
        readers.emplace_back(read);
      } catch (const std::system_error&) {
        // No thread could be started, so this tool is read here and now; it must not be left
        // without its rows.
        read();
      }
    }
  }

  Gathered gathered;
  for (std::size_t i = 0; i < enabled.size(); ++i) {
    // Taken before this tool's rows are added. If the first tool gave 2 rows, the second has
    // offset 2, and its package at index 0 gets report_row 2.
    const std::size_t offset = gathered.rows.size();
    for (auto& [index, row] : readings[i].packages) {
      // The entry points into the catalogue passed in, which must therefore outlive the jobs.
      gathered.jobs.push_back(PackageJob{.report_row = offset + index, .row = std::move(row), .entry = enabled[i]});
    }
    std::ranges::move(readings[i].rows, std::back_inserter(gathered.rows));
  }
  return gathered;
}

}  // namespace quillbeat::sign
