// Opening the maker's web sites in the person's browser. check_site_address is pure; open_link
// starts the system's opener and does not wait for it. Called on the main thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quillbeat {

inline constexpr std::string_view kNotPlainAddressMessage = "That is not a plain https address.";
inline constexpr std::string_view kNotOurSiteMessage = "That address is not one of the Quillbeat sites.";

// A plain https address whose host, ASCII letters lowered, is one of `sites` or ends with "." and one.
[[nodiscard]] std::expected<void, std::string> check_site_address(std::string_view address,
                                                                  std::span<const std::string_view> sites);

// The same against the build's four sites.
[[nodiscard]] std::expected<void, std::string> check_site_address(std::string_view address);

// Checks the address, then starts the system's opener (os::address_opener: "xdg-open" from PATH here)
// directly with the address unchanged as its one argument, and lets it go (os::start_and_let_go): it
// gets this process's standard streams and no other descriptor, and is never waited for. Gives the
// system's text when it cannot be started.
[[nodiscard]] std::expected<void, std::string> open_link(std::string_view address);

}  // namespace quillbeat
