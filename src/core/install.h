// The install job: refresh the catalogue, then answer each requested id in order with one result,
// sent as an `install-result` event the moment it is formed. Runs on one job thread.
#pragma once

#include "core/catalogue.h"
#include "core/job_context.h"
#include "core/json.h"
#include "core/settings.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {

inline constexpr std::string_view kInstallResultEvent = "install-result";
inline constexpr std::string_view kWindowsNotYetMessage =
    "This first version installs on macOS only. Windows is not available yet.";

struct InstallResult {
  std::string id;
  bool ok = false;
  std::string outcome;
  std::string message;

  bool operator==(const InstallResult&) const = default;
};

// {"id", "ok", "outcome", "message"} in that order.
[[nodiscard]] OrderedJson to_json(const InstallResult& result);

// Sends one event to the page; failures to send are the sender's to ignore.
using EventSink = std::function<void(std::string_view event, const OrderedJson& payload)>;

// With the settings already loaded: opens the connection, refreshes, works out the install folder and
// answers every id. Fails as a whole only when there is no connection or the list cannot be used;
// then no event is sent.
[[nodiscard]] std::expected<std::vector<InstallResult>, std::string> install_tools(const std::vector<std::string>& ids,
                                                                                   const Settings& settings,
                                                                                   const JobContext& context,
                                                                                   const EventSink& send_event);

}  // namespace quillbeat
