#include "maker_connection.h"

#include "commands.h"

namespace quillbeat::sign {

std::expected<CatalogueConnection, std::string> maker_connection(std::string base, std::string list_key,
                                                                 const std::optional<std::string>& ca_file) {
  std::string extra_ca;
  if (ca_file) {
    auto pem = read_input(*ca_file, kKeyFileLimit);
    if (!pem) return std::unexpected(std::move(pem.error()));
    if (pem->size() > kKeyFileLimit) return std::unexpected(*ca_file + " is larger than 64 KiB");
    extra_ca = std::move(*pem);
  }
  // The program's base address never ends in "/"; the build drops any it was given, and so does this.
  while (base.ends_with('/')) base.pop_back();
  return CatalogueConnection{
      .base = std::move(base), .list_key = std::move(list_key), .fetcher = make_curl_fetcher(std::move(extra_ca))};
}

}  // namespace quillbeat::sign
