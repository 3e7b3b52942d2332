// What the login run tells the person, worked out from what happened: the title and body of the one
// desktop notification, or nothing when there is nothing new. Pure functions; safe from any thread.
#pragma once

#include "core/install/install.h"
#include "lib/host/notice.h"

#include <optional>
#include <string>
#include <vector>

namespace quillbeat {

// An install result with the tool's display name from the list.
struct NamedResult {
  std::string name;
  InstallResult result;
};

// After the login run installed updates. A result with `ok` counts as updated unless its outcome is
// already_installed (someone else got there first: nothing new); a result without `ok` failed.
// Title ({product} being the build's product name): "{product} updated {name}" for one updated tool,
// "{product} updated {n} tools" for more; with failures only, "{product} could not update {name}" or
// "{product} could not update {n} tools";
// with both, the updated title, ", but could not update " and the failed tool's name or "{n} tools".
// Body, in result order: each updated tool's own message, each failure as "{name}: {message}".
// Nothing when no result is updated or failed.
[[nodiscard]] std::optional<Notice> updated_notice(const std::vector<NamedResult>& results);

// A tool whose update waits for the person: its display name and the version offered.
struct WaitingUpdate {
  std::string name;
  std::string version;
};

// With keep_apps_updated off. Title: "An update is available for {name}" for one tool, "Updates are
// available for {n} tools" for more; body: "{name} {version}" per tool, in list order. Nothing when
// no update waits.
[[nodiscard]] std::optional<Notice> waiting_notice(const std::vector<WaitingUpdate>& updates);

}  // namespace quillbeat
