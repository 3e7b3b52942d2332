// The state snapshot, built afresh for every get_state: the preferences, the catalogue's tools with
// their status on this computer, the platform, the folders and the version. Runs on a job thread.
#pragma once

#include "core/catalogue/job_context.h"
#include "core/text/json.h"

#include <filesystem>

namespace quillbeat {

// {catalogue_error, apps, settings, platform, data_dir, install_root, version} in that order; never
// fails for reasons of content.
[[nodiscard]] OrderedJson build_snapshot(const std::filesystem::path& data_dir, const JobContext& context);

}  // namespace quillbeat
