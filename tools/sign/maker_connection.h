// The connection a maker's command opens to a published catalogue, as the program's own build makes
// it: the base address without a trailing "/", the list key, and a fetcher that trusts the system's
// certificate authorities and those of a PEM file the maker names (a test server's, a staging one's).
#pragma once

#include "core/net/connection.h"

#include <expected>
#include <optional>
#include <string>

namespace quillbeat::sign {

// The connection, or the message when the CA file cannot be read or is larger than 64 KiB.
[[nodiscard]] std::expected<CatalogueConnection, std::string> maker_connection(
    std::string base, std::string list_key, const std::optional<std::string>& ca_file);

}  // namespace quillbeat::sign
