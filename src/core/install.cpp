#include "core/install.h"

#include "core/manifest.h"
#include "core/refresh.h"
#include "core/tool_status.h"

#include <algorithm>

namespace quillbeat {
namespace {

// Installing a chosen package is not built for any platform yet; Windows has its own sentence.
constexpr std::string_view kNotAvailableHereMessage = "Installing is not available on this computer yet.";

InstallResult answer(const std::string& id, const std::vector<ToolOffer>& offers, const JobContext& context) {
  const auto offer = std::ranges::find_if(offers, [&](const ToolOffer& candidate) { return candidate.entry.id == id; });
  if (offer == offers.end()) return {id, false, "failed", std::string(kNotListedMessage)};
  if (!offer->package) return {id, false, "failed", offer->package.error()};
  if (platform_pair(context.os, context.arch).platform == "windows") {
    return {id, false, "failed", std::string(kWindowsNotYetMessage)};
  }
  return {id, false, "failed", std::string(kNotAvailableHereMessage)};
}

}  // namespace

OrderedJson to_json(const InstallResult& result) {
  OrderedJson json;
  json["id"] = result.id;
  json["ok"] = result.ok;
  json["outcome"] = result.outcome;
  json["message"] = result.message;
  return json;
}

std::expected<std::vector<InstallResult>, std::string> install_tools(const std::vector<std::string>& ids,
                                                                     const Settings& settings,
                                                                     const JobContext& context,
                                                                     const EventSink& send_event) {
  const auto connection = context.open_connection();
  if (!connection) return std::unexpected(connection.error());
  const auto offers = refresh_catalogue(*connection, settings, context.os, context.arch);
  if (!offers) return std::unexpected(offers.error());
  // Only the "user" choice makes a folder; the chosen folder is where a macOS install would copy to.
  static_cast<void>(resolve_install_root(settings));

  std::vector<InstallResult> results;
  results.reserve(ids.size());
  for (const std::string& id : ids) {
    InstallResult result = answer(id, *offers, context);
    try {
      send_event(kInstallResultEvent, to_json(result));
    } catch (...) {
      // A result that cannot be sent still counts; the answer carries it.
    }
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace quillbeat
