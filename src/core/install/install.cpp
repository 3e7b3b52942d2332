#include "core/install/install.h"

#include "core/catalogue/manifest.h"
#include "core/catalogue/refresh.h"
#include "core/catalogue/tool_status.h"
#include "core/install/install_sentences.h"
#include "core/install/partials.h"

#include <algorithm>
#include <set>

namespace quillbeat {
namespace {

// The page's form of a phase: its word, and for downloading the two counts after it, separated by
// single spaces ("downloading 1024 4096").
std::string phase_text(const PhaseReport& report) {
  std::string text(to_word(report.phase));
  if (report.phase != InstallPhase::downloading) return text;
  return text + " " + std::to_string(report.done) + " " + std::to_string(report.total);
}

// A failure to send an event is ignored: the tool's result still counts, and the answer carries it.
void send_quietly(const EventSink& send_event, std::string_view event, const OrderedJson& payload) {
  try {
    send_event(event, payload);
  } catch (...) {
  }
}

InstallResult install_one(const std::string& id, const std::vector<ToolOffer>& offers, const InstallPlaces& places,
                          const JobContext& context, Fetcher& fetcher, const EventSink& send_event,
                          const CancelFlag* cancel) {
  const auto offer = std::ranges::find_if(offers, [&](const ToolOffer& candidate) { return candidate.entry.id == id; });
  if (offer == offers.end()) return {id, false, InstallOutcome::failed, std::string(kNotListedMessage)};
  if (!offer->package) return {id, false, InstallOutcome::failed, offer->package.error()};
  if (platform_pair(context.os, context.arch).platform == "windows") {
    return {id, false, InstallOutcome::failed, std::string(kWindowsNotYetMessage)};
  }
  // Only the two macOS pairs besides Windows' can have a package chosen, so this is a Mac.
  const auto send_phase = [&](const PhaseReport& report) {
    OrderedJson payload;
    payload["id"] = id;
    payload["phase"] = phase_text(report);
    send_quietly(send_event, kInstallPhaseEvent, payload);
  };
  const auto installed =
      install_package(offer->entry, *offer->package, places, context.mac, fetcher, send_phase, cancel);
  if (!installed) {
    // A cancel that came too late (the download had already failed) leaves the failure as it was.
    const bool cancelled = is_cancelled(cancel) && installed.error() == install_sentences::cancelled(offer->entry.name);
    return {id, false, cancelled ? InstallOutcome::cancelled : InstallOutcome::failed, installed.error()};
  }
  return {id, true, installed->outcome, installed->message};
}

}  // namespace

OrderedJson to_json(const InstallResult& result) {
  OrderedJson json;
  json["id"] = result.id;
  json["ok"] = result.ok;
  json["outcome"] = to_word(result.outcome);
  json["message"] = result.message;
  return json;
}

std::expected<std::vector<InstallResult>, std::string> install_tools(
    const std::vector<std::string>& ids, const Settings& settings, const std::filesystem::path& data_directory,
    const JobContext& context, const EventSink& send_event, std::span<const CancelFlag* const> cancels) {
  const auto connection = context.open_connection();
  if (!connection) return std::unexpected(connection.error());
  const auto offers = refresh_catalogue(*connection, settings, context.os, context.arch);
  if (!offers) return std::unexpected(offers.error());
  const InstallPlaces places{.data_directory = data_directory, .install_root = resolve_install_root(settings)};
  // The partial downloads of packages that no signed row names any more are of no use.
  std::set<std::string> named;
  for (const ToolOffer& offer : *offers) {
    if (offer.package) named.insert(offer.package->sha256);
  }
  clear_unnamed_partials(data_directory, named, std::filesystem::file_time_type::clock::now());

  std::vector<InstallResult> results;
  results.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    const CancelFlag* cancel = i < cancels.size() ? cancels[i] : nullptr;
    InstallResult result = install_one(id, *offers, places, context, *connection->fetcher, send_event, cancel);
    send_quietly(send_event, kInstallResultEvent, to_json(result));
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace quillbeat
