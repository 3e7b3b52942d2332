/*
 * Checks the tool list, installs or names the waiting updates as the settings choose, and repeats
 * the whole try when the list cannot be had. try_once answers on two levels: an empty outer
 * optional asks run_at_login for another try, while an empty inner one ends the run with nothing
 * to tell.
 */
#include "lib/commands/login_run.h"

#include "core/install/install.h"
#include "lib/commands/snapshot.h"

#include <string>
#include <utility>
#include <vector>

namespace quillbeat {
namespace {

// One try: nothing when the list could not be had (try again), else what there is to tell.
std::optional<std::optional<Notice>> try_once(const std::filesystem::path& data_dir, const JobContext& context) {
  const Snapshot snapshot = read_snapshot(data_dir, context);
  if (!snapshot.apps) return std::nullopt;
  std::vector<const AppRow*> rows;
  for (const AppRow& row : *snapshot.apps) {
    if (row.status == ToolStatus::update_available) rows.push_back(&row);
  }
  if (!snapshot.settings.keep_apps_updated) {
    std::vector<WaitingUpdate> waiting;
    for (const AppRow* row : rows) waiting.push_back({row->name, row->latest.value_or("")});
    return waiting_notice(waiting);
  }
  // A plain nullopt here would empty the outer optional and cause another try; this fills it with
  // an empty notice.
  if (rows.empty()) return std::optional<Notice>();

  std::vector<std::string> ids;
  for (const AppRow* row : rows) ids.push_back(row->id);
  const auto results =
      install_tools(ids, snapshot.settings, data_dir, context, [](std::string_view, const OrderedJson&) {});
  if (!results) return std::nullopt;
  std::vector<NamedResult> named;
  for (std::size_t i = 0; i < results->size() && i < rows.size(); ++i) named.push_back({rows[i]->name, (*results)[i]});
  return updated_notice(named);
}

}  // namespace

std::optional<Notice> run_at_login(const std::filesystem::path& data_dir, const JobContext& context,
                                   std::span<const std::chrono::milliseconds> retry_delays, const LoginWait& wait) {
  for (std::size_t attempt = 0;; ++attempt) {
    if (auto told = try_once(data_dir, context)) return std::move(*told);
    // Four delays allow five tries; an empty span allows one.
    if (attempt == retry_delays.size()) return std::nullopt;
    wait(retry_delays[attempt]);
  }
}

}  // namespace quillbeat
