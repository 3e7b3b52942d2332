// Feeds arbitrary bytes to the WinHTTP fetcher's portable address handling: the part before the first
// zero byte as an address to fetch, the rest as a Location header answered from it (and as a no_proxy
// list for its host). A taken address always has a host and a path from "/", and what a redirect
// resolves to is taken apart the same way or refused, never anything in between.
#include "core/net/https_address.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(const quillbeat::HttpsAddress& address) {
  if (address.host.empty() || address.path.empty() || address.path.front() != '/' || address.port == 0) std::abort();
  if (address.text.size() > quillbeat::kMaxAddressBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t split = bytes.find('\0');
  const std::string_view first = bytes.substr(0, split);
  const std::string_view location = split == std::string_view::npos ? first : bytes.substr(split + 1);
  auto from = quillbeat::parse_https(first);
  if (from) check(*from);
  if (!from) from = quillbeat::parse_https("https://example.org/a/b?c");
  if (!from) std::abort();
  const std::string next = quillbeat::resolve_location(*from, location);
  if (const auto hop = quillbeat::parse_https(next)) {
    check(*hop);
    // An address with a user part is never taken, whatever led to it.
    if (quillbeat::has_user_part(next)) std::abort();
  }
  static_cast<void>(quillbeat::proxy_skipped(from->host, location));
  return 0;
}
