// The install job: refresh the catalogue, then answer each requested id in order with one result,
// sent as an `install-result` event the moment it is formed, after that tool's `install-phase`
// events. On macOS a tool with a package is installed (install_package.h); on Windows it gets the
// not-yet sentence. Runs on one job thread.
#pragma once

#include "core/catalogue/catalogue.h"
#include "core/catalogue/job_context.h"
#include "core/catalogue/settings.h"
#include "core/install/install_package.h"
#include "core/text/json.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {

inline constexpr std::string_view kInstallResultEvent = "install-result";
inline constexpr std::string_view kInstallPhaseEvent = "install-phase";
inline constexpr std::string_view kWindowsNotYetMessage =
    "This first version installs on macOS only. Windows is not available yet.";

struct InstallResult {
  std::string id;
  bool ok = false;  // true only when the tool is in place
  InstallOutcome outcome = InstallOutcome::failed;
  std::string message;

  bool operator==(const InstallResult&) const = default;
};

// {"id", "ok", "outcome", "message"} in that order, the outcome as its word.
[[nodiscard]] OrderedJson to_json(const InstallResult& result);

// Sends one event to the page; failures to send are the sender's to ignore.
using EventSink = std::function<void(std::string_view event, const OrderedJson& payload)>;

// With the settings already loaded from `data_directory`: opens the connection, refreshes, works out
// the install folder and answers every id, one after another in request order: "Not in the signed
// list." for an id without an enabled entry (compared byte for byte), the manifest check's message
// when it failed, the Windows sentence on Windows, else install_package's outcome (its work files go
// under `data_directory`). Each tool's `install-phase` events ({"id", "phase"}) and then its
// `install-result` are sent before the next id is looked at. Fails as a whole only when there is no
// connection or the list cannot be used; then no event is sent.
// `cancels[i]`, when given, cancels ids[i] (several ids may share one flag): a tool that would be
// installed and is cancelled before its placing begins answers {id, false, "cancelled",
// install_sentences::cancelled}, with nothing changed; the ids after it go on as usual.
[[nodiscard]] std::expected<std::vector<InstallResult>, std::string> install_tools(
    const std::vector<std::string>& ids, const Settings& settings, const std::filesystem::path& data_directory,
    const JobContext& context, const EventSink& send_event, std::span<const CancelFlag* const> cancels = {});

}  // namespace quillbeat
