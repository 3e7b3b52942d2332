#include "lib/commands/snapshot.h"

#include "core/build_config.h"
#include "core/catalogue/refresh.h"
#include "core/catalogue/tool_status.h"
#include "core/text/utf8.h"
#include "lib/commands/settings_store.h"

#include <system_error>

namespace quillbeat {
namespace {

OrderedJson text_or_null(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

OrderedJson app_row(const ToolOffer& offer, const std::filesystem::path& install_root, const JobContext& context) {
  const ToolEntry& entry = offer.entry;
  const std::filesystem::path bundle = install_root / entry.bundle_name;
  std::error_code error;
  std::optional<std::string> installed;
  // Without an install folder nothing is installed, and a bundle name alone must not be looked for in
  // the working folder.
  if (!install_root.empty() && std::filesystem::is_directory(bundle, error)) {
    installed = probe_installed_version(bundle, context.mac.plutil, context.mac.time_limits.property_list);
  }

  OrderedJson row;
  row["id"] = entry.id;
  row["name"] = entry.name;
  row["summary"] = entry.summary;
  row["bundle_name"] = entry.bundle_name;
  row["has_info"] = entry.info_url.has_value();
  if (offer.package) {
    row["latest"] = offer.package->version;
    row["installed"] = text_or_null(installed);
    row["status"] = to_word(tool_status(installed, offer.package->version));
    row["error"] = nullptr;
    row["size"] = offer.package->size;
  } else {
    row["latest"] = nullptr;
    row["installed"] = text_or_null(installed);
    row["status"] = to_word(ToolStatus::unavailable);
    row["error"] = offer.package.error();
    row["size"] = nullptr;
  }
  return row;
}

}  // namespace

OrderedJson build_snapshot(const std::filesystem::path& data_dir, const JobContext& context) {
  const Settings settings = load_settings(data_dir);
  const std::filesystem::path install_root = resolve_install_root(settings);

  OrderedJson catalogue_error = nullptr;
  OrderedJson apps = OrderedJson::array();
  auto connection = context.open_connection();
  if (!connection) {
    catalogue_error = connection.error();
  } else if (auto offers = refresh_catalogue(*connection, settings, context.os, context.arch); !offers) {
    catalogue_error = offers.error();
  } else {
    for (const ToolOffer& offer : *offers) apps.push_back(app_row(offer, install_root, context));
  }

  OrderedJson snapshot;
  snapshot["catalogue_error"] = std::move(catalogue_error);
  snapshot["apps"] = std::move(apps);
  snapshot["settings"] = settings_to_json(settings);
  snapshot["platform"] = context.os + " " + context.arch;
  snapshot["data_dir"] = to_valid_utf8(data_dir.string());
  snapshot["install_root"] = to_valid_utf8(install_root.string());
  snapshot["version"] = build::kProgramVersion;
  return snapshot;
}

}  // namespace quillbeat
