// What the maker's preview and check add after the program's sentence for a list it refuses: where
// the list's reading found its fault, or for a signature that fails, the key it was checked with.
// Fetches the list once more for the latter; called from one thread.
#pragma once

#include "core/net/connection.h"
#include "core/text/record_reader.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat::sign {

// The lines for `fault`, met reading the list at `address` (the list's own, or nothing for the
// channel's address under the base) through `connection`: fault_place's; key_fault's for a list key
// refused as a key; for a list that could not be had, "the list's address is {address}"; or
// signature_failure's with the list key given with --key, naming the entry whose public_key the list
// verifies with when it is one of its own entries' keys; none when nothing tells more.
[[nodiscard]] std::vector<std::string> list_refusal_lines(const CatalogueConnection& connection,
                                                          std::string_view channel,
                                                          const std::optional<std::string>& address,
                                                          const ReadFault& fault);

}  // namespace quillbeat::sign
