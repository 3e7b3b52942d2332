/*
 * Gathers the program's state and writes it as one JSON object. read_snapshot loads the settings,
 * works out the install folder from them, then opens a connection and refreshes the catalogue, and
 * app_row turns each offer into a row by probing the disk. build_snapshot takes that result and
 * fixes the JSON layout. A failed connection or refresh replaces the rows with its message, while
 * the settings and folders are still reported.
 */
#include "lib/commands/snapshot.h"

#include "core/build_config.h"
#include "core/catalogue/refresh.h"
#include "core/catalogue/tool_status.h"
#include "core/text/utf8.h"
#include "lib/commands/settings_store.h"

#include <system_error>

namespace quillbeat {
namespace {

// An empty optional becomes an explicit null, so the member is present in the JSON either way.
template <typename T>
OrderedJson value_or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

AppRow app_row(const ToolOffer& offer, const std::filesystem::path& install_root, const JobContext& context) {
  const ToolEntry& entry = offer.entry;
  const std::filesystem::path bundle = install_root / entry.bundle_name;
  // Passing an error_code makes is_directory answer false, not throw, when the path cannot be
  // examined.
  std::error_code error;
  AppRow row;
  row.id = entry.id;
  row.name = entry.name;
  row.summary = entry.summary;
  row.bundle_name = entry.bundle_name;
  row.has_info = entry.info_url.has_value();
  // Without an install folder nothing is installed, and a bundle name alone must not be looked for in
  // the working folder.
  if (!install_root.empty() && std::filesystem::is_directory(bundle, error)) {
    row.installed = probe_installed_version(bundle, context.mac.plutil, context.mac.time_limits.property_list);
  }
  if (offer.package) {
    row.latest = offer.package->version;
    row.status = tool_status(row.installed, offer.package->version);
    row.size = offer.package->size;
  } else {
    // row.installed keeps what the probe found, so a tool can be on disk and still be unavailable,
    // with the reason in error.
    row.status = ToolStatus::unavailable;
    row.error = offer.package.error();
  }
  return row;
}

OrderedJson row_to_json(const AppRow& row) {
  OrderedJson json;
  json["id"] = row.id;
  json["name"] = row.name;
  json["summary"] = row.summary;
  json["bundle_name"] = row.bundle_name;
  json["has_info"] = row.has_info;
  json["latest"] = value_or_null(row.latest);
  json["installed"] = value_or_null(row.installed);
  json["status"] = to_word(row.status);
  json["error"] = value_or_null(row.error);
  json["size"] = value_or_null(row.size);
  return json;
}

}  // namespace

Snapshot read_snapshot(const std::filesystem::path& data_dir, const JobContext& context) {
  // apps starts as an empty list, not an error, so the loop below can push into it through the
  // expected.
  Snapshot snapshot{.settings = load_settings(data_dir), .install_root = {}, .apps = std::vector<AppRow>()};
  snapshot.install_root = resolve_install_root(snapshot.settings);
  auto connection = context.open_connection();
  if (!connection) {
    snapshot.apps = std::unexpected(connection.error());
  } else if (auto offers = refresh_catalogue(*connection, snapshot.settings, context.os, context.arch); !offers) {
    snapshot.apps = std::unexpected(offers.error());
  } else {
    for (const ToolOffer& offer : *offers) snapshot.apps->push_back(app_row(offer, snapshot.install_root, context));
  }
  return snapshot;
}

OrderedJson build_snapshot(const std::filesystem::path& data_dir, const JobContext& context) {
  const Snapshot read = read_snapshot(data_dir, context);
  // Stays an empty array when the catalogue failed, so catalogue_error is what tells a failure
  // from an empty list.
  OrderedJson apps = OrderedJson::array();
  if (read.apps) {
    for (const AppRow& row : *read.apps) apps.push_back(row_to_json(row));
  }

  OrderedJson snapshot;
  snapshot["catalogue_error"] = read.apps ? OrderedJson(nullptr) : OrderedJson(read.apps.error());
  snapshot["apps"] = std::move(apps);
  snapshot["settings"] = settings_to_json(read.settings);
  snapshot["platform"] = context.os + " " + context.arch;
  // Folder names can hold bytes that are not UTF-8, which JSON strings cannot.
  snapshot["data_dir"] = to_valid_utf8(data_dir.string());
  snapshot["install_root"] = to_valid_utf8(read.install_root.string());
  snapshot["version"] = build::kProgramVersion;
  return snapshot;
}

}  // namespace quillbeat
