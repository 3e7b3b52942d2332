/*
 * Makes the catalogue connection from values fixed in the build, refusing when no base is set, and
 * forms a channel's list address.
 */
#include "core/net/connection.h"

#include "core/build_config.h"

namespace quillbeat {

std::expected<CatalogueConnection, std::string> open_connection() {
  if (build::kCatalogueBase.empty()) return std::unexpected(std::string(kNotConnectedMessage));
  return CatalogueConnection{
      .base = std::string(build::kCatalogueBase),
      .list_key = std::string(build::kCatalogueKey),
      .fetcher = make_system_fetcher(std::string(build::kCatalogueCaPem)),
  };
}

std::string list_address(const CatalogueConnection& connection, std::string_view channel) {
  std::string address = connection.base;
  // The base is joined as it stands: channel "beta" adds "/latest-beta.json" to it.
  address += "/latest-";
  address += channel;
  address += ".json";
  return address;
}

}  // namespace quillbeat
