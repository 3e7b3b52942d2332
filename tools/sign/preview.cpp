// preview: the maker's look at a published catalogue through the program's own refresh, for any
// platform. One JSON line per enabled tool in list order; a list that cannot be used is a failure, and so
// is any manifest or details the program would refuse on any platform (named on standard error). What
// the program accepts but the maker likely did not mean is advice on standard error, not a failure.
#include "commands.h"
#include "fault_place.h"
#include "list_refusal.h"
#include "maker_connection.h"
#include "options.h"
#include "sign/check/documents.h"
#include "sites.h"

#include "core/catalogue/manifest.h"
#include "core/catalogue/refresh.h"
#include "core/text/json.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillbeat::sign {
namespace {

const OptionForm kPreviewForm{.required = {"--base", "--key", "--channel", "--os", "--arch"},
                              .optional = {"--ca", "--sites"},
                              .flags = {},
                              .files = false};

OrderedJson describe_offer(const ToolOffer& offer) {
  OrderedJson line;
  line["id"] = offer.entry.id;
  if (!offer.package) {
    line["error"] = offer.package.error();
    return line;
  }
  const ToolPackage& package = *offer.package;
  line["package"] = OrderedJson{{"version", package.version},
                                {"filename", package.filename},
                                {"url", package.url},
                                {"sha256", package.sha256},
                                {"size", package.size}};
  return line;
}

// The manifest check the refresh runs for each tool, as the program's own (open, then choose for the
// platform), which also notes what the program would refuse on any platform: the manifest by every rule
// but the choice, and the details. Called from the refresh's workers at once.
class NotingCheck {
 public:
  NotingCheck(const CatalogueConnection& connection, std::string channel, std::string os, std::string arch, Sites sites)
      : connection_(connection),
        channel_(std::move(channel)),
        os_(std::move(os)),
        arch_(std::move(arch)),
        sites_(std::move(sites)) {}

  std::expected<ToolPackage, std::string> operator()(const ToolEntry& entry) {
    const auto payload = open_manifest(connection_, entry);
    std::string version;
    if (!payload) {
      const bool refused = payload.error() == kManifestRefusedMessage;
      note(entry, "manifest", payload.error(), refused ? signature_failure_of(entry) : std::optional<std::string>());
    } else if (const auto manifest = read_manifest_at_fault(*payload, entry); !manifest) {
      note(entry, "manifest", manifest.error().message, fault_place(manifest.error(), "artifacts"));
    } else {
      version = manifest->version;
    }
    if (entry.info_url) {
      if (auto failure = details_failure(connection_, entry, version, sites_); failure && failure->advice) {
        advise(entry, "details", failure->sentence);
      } else if (failure) {
        note(entry, "details", failure->sentence, failure->at_fault);
      }
    }
    if (!payload) return std::unexpected(payload.error());
    return choose_package(*payload, entry, os_, arch_);
  }

  // "{id}: its manifest would be refused on every platform: {sentence}", and after it "{id}'s
  // manifest: {line}" where the tool can tell more (where, or the key), in list order.
  [[nodiscard]] std::vector<std::string> refusals(const std::vector<ToolOffer>& offers) const {
    return in_list_order(noted_, offers);
  }

  // "{id}: advice: its details {sentence} The program shows them all the same.", in list order: what
  // the program accepts but a maker likely did not mean.
  [[nodiscard]] std::vector<std::string> advice(const std::vector<ToolOffer>& offers) const {
    return in_list_order(advised_, offers);
  }

 private:
  using Lines = std::vector<std::pair<std::string, std::string>>;  // id, line

  // Which key a refused manifest verifies with, among the list's entries: the list is read once more,
  // since the refresh does not lend out the one it read.
  std::optional<std::string> signature_failure_of(const ToolEntry& entry) const {
    const auto catalogue = read_signed_list(connection_, channel_);
    return manifest_signature_failure(
        connection_, entry, catalogue ? std::span<const ToolEntry>(catalogue->apps) : std::span<const ToolEntry>());
  }

  std::vector<std::string> in_list_order(const Lines& noted, const std::vector<ToolOffer>& offers) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const ToolOffer& offer : offers) {
      for (const auto& [id, line] : noted) {
        if (id == offer.entry.id) lines.push_back(line);
      }
    }
    return lines;
  }

  void advise(const ToolEntry& entry, std::string_view document, const std::string& sentence) {
    const std::lock_guard lock(mutex_);
    advised_.emplace_back(entry.id, entry.id + ": advice: its " + std::string(document) + ": " + sentence +
                                        " The program shows them all the same.");
  }

  void note(const ToolEntry& entry, std::string_view document, const std::string& sentence,
            const std::optional<std::string>& at_fault = std::nullopt) {
    const std::lock_guard lock(mutex_);
    noted_.emplace_back(
        entry.id, entry.id + ": its " + std::string(document) + " would be refused on every platform: " + sentence);
    if (at_fault) noted_.emplace_back(entry.id, entry.id + "'s " + std::string(document) + ": " + *at_fault);
  }

  const CatalogueConnection& connection_;
  std::string channel_;
  std::string os_;
  std::string arch_;
  Sites sites_;
  mutable std::mutex mutex_;
  Lines noted_;
  Lines advised_;
};

}  // namespace

int run_preview(Arguments arguments) {
  const auto options = read_options(arguments, kPreviewForm);
  if (!options) {
    complain(options.error());
    return kExitUsage;
  }
  // The platform in the manifest's own words, which a preview for an unknown one would only echo back.
  const std::string os = options->value("--os");
  const std::string arch = options->value("--arch");
  if (std::ranges::find(kPackagePairs, std::pair<std::string_view, std::string_view>(os, arch)) ==
      kPackagePairs.end()) {
    std::string pairs;
    for (const auto& [platform, architecture] : kPackagePairs) {
      pairs += (pairs.empty() ? "" : ", ") + std::string(platform) + " " + std::string(architecture);
    }
    complain("--os and --arch name one of the manifest's platforms: " + pairs + "; '" + os.substr(0, 80) + " " +
             arch.substr(0, 80) + "' is not one");
    return kExitUsage;
  }
  const auto given_sites = options->find("--sites");
  const auto sites = given_sites ? read_sites(*given_sites) : build_sites();
  if (!sites) {
    complain(sites.error());
    return kExitUsage;
  }
  const std::optional<Channel> channel = from_word<Channel>(options->value("--channel"));
  if (!channel) return fail("the channel must be stable or early, as the program's settings allow");
  Settings settings;
  settings.channel = *channel;

  const auto connection = maker_connection(options->value("--base"), options->value("--key"), options->find("--ca"));
  if (!connection) return fail(connection.error());
  NotingCheck check(*connection, options->value("--channel"), os, arch, *sites);
  const auto offers = refresh_catalogue(*connection, settings, std::ref(check));
  if (!offers) {
    complain(offers.error());
    // Read once more to tell where the list is at fault, or which key its signature was checked with.
    const auto again = read_signed_list_at_fault(*connection, to_word(*channel));
    if (!again && again.error().message == offers.error()) {
      for (const std::string& line : list_refusal_lines(*connection, to_word(*channel), std::nullopt, again.error())) {
        complain(line);
      }
    }
    return kExitFailure;
  }
  for (const ToolOffer& offer : *offers) {
    std::cout << describe_offer(offer).dump(-1, ' ', false, OrderedJson::error_handler_t::replace) << '\n';
  }
  const std::vector<std::string> refusals = check.refusals(*offers);
  for (const std::string& line : refusals) complain(line);
  for (const std::string& line : check.advice(*offers)) complain(line);
  return refusals.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace quillbeat::sign
