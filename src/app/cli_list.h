// `quillbeat-cli list`: the state snapshot as a table for people, one tool a line with its name, its
// installed version, the version on offer and its status in words. Pure: safe from any thread.
#pragma once

#include "core/text/json.h"

#include <expected>
#include <string>

namespace quillbeat {

// The table for a snapshot of get_state: a heading line "NAME INSTALLED OFFERED STATUS", then one line
// per row of `apps` in order, columns padded to their widest entry and parted by two spaces; "-" for a
// version that is null; the status as "not installed", "up to date", "update available", "newer
// installed", or "unavailable: {error}" (any other word as "unavailable"). Every text is made safe for
// a terminal. With no tools: the line "No tools are listed yet.". A snapshot whose `catalogue_error`
// is a text gives that text as the failure.
[[nodiscard]] std::expected<std::string, std::string> tool_listing(const OrderedJson& snapshot);

}  // namespace quillbeat
