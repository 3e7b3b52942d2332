// The state snapshot, built afresh for every get_state: the preferences, the catalogue's tools with
// their status on this computer, the platform, the folders and the version. Runs on a job thread.
#pragma once

#include "core/catalogue/job_context.h"
#include "core/catalogue/settings.h"
#include "core/text/json.h"
#include "core/text/words.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillbeat {

// One tool of the list with its status on this computer. `latest` and `size` are the chosen package's
// and `error` is empty when there is one; without one, `status` is unavailable and `error` says why.
struct AppRow {
  std::string id;
  std::string name;
  std::string summary;
  std::string bundle_name;
  bool has_info = false;
  std::optional<std::string> latest;
  std::optional<std::string> installed;
  ToolStatus status = ToolStatus::unavailable;
  std::optional<std::string> error;
  std::optional<std::uint64_t> size;
};

// What a snapshot holds before it is written as JSON: the settings as read (once), the install folder
// worked out from them, and the list's rows in list order, or the message of why there is no list.
struct Snapshot {
  Settings settings;
  std::filesystem::path install_root;
  std::expected<std::vector<AppRow>, std::string> apps;
};

// Reads the settings in `data_dir`, refreshes the catalogue and probes every installed bundle; never
// fails for reasons of content (a failure is `apps`' message).
[[nodiscard]] Snapshot read_snapshot(const std::filesystem::path& data_dir, const JobContext& context);

// {catalogue_error, apps, settings, platform, data_dir, install_root, version} in that order; never
// fails for reasons of content.
[[nodiscard]] OrderedJson build_snapshot(const std::filesystem::path& data_dir, const JobContext& context);

}  // namespace quillbeat
