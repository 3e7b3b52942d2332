// preview: the maker's look at a published catalogue through the program's own refresh, for any
// platform. One JSON line per enabled tool in list order; a list that cannot be used is a failure.
#include "commands.h"

#include "core/catalogue/refresh.h"
#include "core/net/connection.h"
#include "core/text/json.h"

#include <iostream>
#include <map>

namespace quillbeat::sign {
namespace {

struct PreviewOptions {
  std::string base;
  std::string key;
  std::string channel;
  std::string os;
  std::string arch;
  std::optional<std::string> ca_file;
};

// Each option once, as "--name value"; --ca may be left out. Nothing for any other form.
std::optional<PreviewOptions> read_options(Arguments arguments) {
  std::map<std::string_view, std::string_view> given;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string_view name = arguments[i];
    const bool known = name == "--base" || name == "--key" || name == "--channel" || name == "--os" ||
                       name == "--arch" || name == "--ca";
    if (!known || i + 1 >= arguments.size() || !given.emplace(name, arguments[i + 1]).second) return std::nullopt;
  }
  for (const std::string_view required : {"--base", "--key", "--channel", "--os", "--arch"}) {
    if (!given.contains(required)) return std::nullopt;
  }
  PreviewOptions options{.base = std::string(given["--base"]),
                         .key = std::string(given["--key"]),
                         .channel = std::string(given["--channel"]),
                         .os = std::string(given["--os"]),
                         .arch = std::string(given["--arch"]),
                         .ca_file = std::nullopt};
  if (given.contains("--ca")) options.ca_file = std::string(given["--ca"]);
  // The program's base address never ends in "/"; the build drops any it was given, and so does this.
  while (options.base.ends_with('/')) options.base.pop_back();
  return options;
}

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

}  // namespace

int run_preview(Arguments arguments) {
  const std::optional<PreviewOptions> options = read_options(arguments);
  if (!options) return kExitUsage;
  const std::optional<Channel> channel = from_word<Channel>(options->channel);
  if (!channel) return fail("the channel must be stable or early, as the program's settings allow");
  Settings settings;
  settings.channel = *channel;

  std::string extra_ca;
  if (options->ca_file) {
    const auto pem = read_input(*options->ca_file, kKeyFileLimit);
    if (!pem) return fail(pem.error());
    if (pem->size() > kKeyFileLimit) return fail(*options->ca_file + " is larger than 64 KiB");
    extra_ca = *pem;
  }

  const CatalogueConnection connection{
      .base = options->base, .list_key = options->key, .fetcher = make_curl_fetcher(std::move(extra_ca))};
  const auto offers = refresh_catalogue(connection, settings, options->os, options->arch);
  if (!offers) return fail(offers.error());
  for (const ToolOffer& offer : *offers) {
    std::cout << describe_offer(offer).dump(-1, ' ', false, OrderedJson::error_handler_t::replace) << '\n';
  }
  return kExitSuccess;
}

}  // namespace quillbeat::sign
