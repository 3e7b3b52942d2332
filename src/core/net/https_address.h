// The addresses the WinHTTP fetcher talks to, taken apart and resolved in portable code, so that the
// same rules are tested and fuzzed on every system; and the redirect rule both fetchers share. Pure;
// safe from any number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbeat {

// The longest address a fetcher takes, in bytes.
inline constexpr std::size_t kMaxAddressBytes = 8192;

// An https address taken apart: the host as written (the brackets of an IPv6 address taken off), the
// port, and the path with its query (the fragment dropped, bytes outside ASCII percent-encoded).
struct HttpsAddress {
  std::string host;
  std::uint16_t port = 443;
  std::string path;
  std::string text;  // the whole address, for resolving a redirect against
};

// `text` as an https address: at most kMaxAddressBytes, no control character or space, the scheme
// "https://" in any letter case, no user part, a host of ASCII letters, digits and "-._:%" (or an IPv6
// address in brackets), a port of 1 to 65535 if any. Nothing for anything else.
[[nodiscard]] std::optional<HttpsAddress> parse_https(std::string_view text);

// The address a Location header leads to from `from`: absolute, scheme-relative, path-absolute, a query
// or a path relative to the current folder. Not checked: the caller parses what it gives.
[[nodiscard]] std::string resolve_location(const HttpsAddress& from, std::string_view location);

// Whether a Location header's value (spaces and tabs around it, and a line break after it, aside)
// names an authority with a user part ("https://name:password@host/…", "//name@host/…"): a redirect
// there is refused before anything is sent to it.
[[nodiscard]] bool has_user_part(std::string_view location);

// curl's no_proxy rule: names separated by commas (and spaces); "*" matches every host; a name matches
// the host itself and every host under it, a leading dot ignored; letter case does not count.
[[nodiscard]] bool proxy_skipped(std::string_view host, std::string_view no_proxy);

}  // namespace quillbeat
