#include "lib/commands/login_run.h"

#include "core/install/install.h"
#include "lib/commands/settings_store.h"
#include "lib/commands/snapshot.h"

#include <string>
#include <utility>
#include <vector>

namespace quillbeat {
namespace {

// A snapshot row whose tool has an update waiting.
struct UpdateRow {
  std::string id;
  std::string name;
  std::string latest;
};

// The rows with status update_available, in list order. The snapshot is the program's own, so every
// row holds its members with their types.
std::vector<UpdateRow> update_rows(const OrderedJson& snapshot) {
  std::vector<UpdateRow> rows;
  for (const OrderedJson& app : snapshot["apps"]) {
    if (app["status"] != "update_available") continue;
    rows.push_back({app["id"].get<std::string>(), app["name"].get<std::string>(), app["latest"].get<std::string>()});
  }
  return rows;
}

// One try: nothing when the list could not be had (try again), else what there is to tell.
std::optional<std::optional<Notice>> try_once(const std::filesystem::path& data_dir, const JobContext& context) {
  const OrderedJson snapshot = build_snapshot(data_dir, context);
  if (!snapshot["catalogue_error"].is_null()) return std::nullopt;
  const std::vector<UpdateRow> rows = update_rows(snapshot);
  const Settings settings = load_settings(data_dir);
  if (!settings.keep_apps_updated) {
    std::vector<WaitingUpdate> waiting;
    for (const UpdateRow& row : rows) waiting.push_back({row.name, row.latest});
    return waiting_notice(waiting);
  }
  if (rows.empty()) return std::optional<Notice>();

  std::vector<std::string> ids;
  for (const UpdateRow& row : rows) ids.push_back(row.id);
  const auto results = install_tools(ids, settings, data_dir, context, [](std::string_view, const OrderedJson&) {});
  if (!results) return std::nullopt;
  std::vector<NamedResult> named;
  for (std::size_t i = 0; i < results->size() && i < rows.size(); ++i) named.push_back({rows[i].name, (*results)[i]});
  return updated_notice(named);
}

}  // namespace

std::optional<Notice> run_at_login(const std::filesystem::path& data_dir, const JobContext& context,
                                   std::span<const std::chrono::milliseconds> retry_delays, const LoginWait& wait) {
  for (std::size_t attempt = 0;; ++attempt) {
    if (auto told = try_once(data_dir, context)) return std::move(*told);
    if (attempt == retry_delays.size()) return std::nullopt;
    wait(retry_delays[attempt]);
  }
}

}  // namespace quillbeat
