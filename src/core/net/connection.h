// The catalogue connection: where the signed list lives, the key that signs it, and the fetcher.
// A connection is used by one job; its fetcher takes concurrent calls from that job's workers.
#pragma once

#include "core/net/fetch.h"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quillbeat {

inline constexpr std::string_view kNotConnectedMessage =
    "This build is not connected to a catalogue yet, so it cannot list apps.";

struct CatalogueConnection {
  std::string base;      // the list base address, without a trailing "/"
  std::string list_key;  // Base64 of the Ed25519 key that signs the list and the details
  std::unique_ptr<Fetcher> fetcher;
};

// The connection compiled into this build, or kNotConnectedMessage when the build has none.
[[nodiscard]] std::expected<CatalogueConnection, std::string> open_connection();

// "{base}/latest-{channel}.json", the channel taken verbatim.
[[nodiscard]] std::string list_address(const CatalogueConnection& connection, std::string_view channel);

}  // namespace quillbeat
