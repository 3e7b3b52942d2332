// The sites a details link must be on for the person to follow it: the build's own (QUILLBEAT_SITES),
// or those a maker names with --sites for a build of theirs. Pure.
#pragma once

#include "core/catalogue/details.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat::sign {

struct Sites {
  std::vector<std::string> names;  // host names; a link's host is one of them or ends "." and one
};

// The sites this tool was built with, those the program it was built beside opens.
[[nodiscard]] Sites build_sites();

// The value of --sites, "a.example;b.example" as QUILLBEAT_SITES is written: each name 1 to 253 bytes
// of lower-case letters, digits, "-" and "." (at most 64 names), else "--sites takes host names parted
// by ';', as in quillbeat.app;vantor.app".
[[nodiscard]] std::expected<Sites, std::string> read_sites(std::string_view text);

// The first of the details' site and support links that the program would not open, as "the details'
// {member} {address} is not on the sites of the build ({names}); a person following it reads "That
// address is not one of the Quillbeat sites."", or nothing.
[[nodiscard]] std::optional<std::string> off_site_link(const ToolDetails& details, const Sites& sites);

}  // namespace quillbeat::sign
