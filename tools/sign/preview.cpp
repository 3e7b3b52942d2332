// preview: the maker's look at a published catalogue through the program's own refresh, for any
// platform. One JSON line per enabled tool in list order; a list that cannot be used is a failure.
#include "commands.h"
#include "maker_connection.h"
#include "options.h"

#include "core/catalogue/refresh.h"
#include "core/text/json.h"

#include <iostream>

namespace quillbeat::sign {
namespace {

const OptionForm kPreviewForm{
    .required = {"--base", "--key", "--channel", "--os", "--arch"}, .optional = {"--ca"}, .flags = {}, .files = false};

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
  const std::optional<Options> options = read_options(arguments, kPreviewForm);
  if (!options) return kExitUsage;
  const std::optional<Channel> channel = from_word<Channel>(options->value("--channel"));
  if (!channel) return fail("the channel must be stable or early, as the program's settings allow");
  Settings settings;
  settings.channel = *channel;

  const auto connection = maker_connection(options->value("--base"), options->value("--key"), options->find("--ca"));
  if (!connection) return fail(connection.error());
  const auto offers = refresh_catalogue(*connection, settings, options->value("--os"), options->value("--arch"));
  if (!offers) return fail(offers.error());
  for (const ToolOffer& offer : *offers) {
    std::cout << describe_offer(offer).dump(-1, ' ', false, OrderedJson::error_handler_t::replace) << '\n';
  }
  return kExitSuccess;
}

}  // namespace quillbeat::sign
