// Reading the signed list's payload into a Catalogue, refusing the whole list on any bad entry.
// Pure; safe from any number of threads.
#pragma once

#include "core/text/json.h"
#include "core/text/record_reader.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {

// The answer for a tool id that no enabled entry of the list carries.
inline constexpr std::string_view kNotListedMessage = "Not in the signed list.";

struct ToolEntry {
  std::string id;
  std::string name;
  std::string summary;
  std::string package_prefix;
  std::string bundle_name;
  std::string manifest_url;
  std::string public_key;
  bool enabled = false;
  std::optional<std::string> info_url;  // null and absent read the same
};

struct Catalogue {
  std::uint32_t format_version = 0;
  std::string channel;
  std::vector<ToolEntry> apps;  // every entry, enabled or not, in list order
};

// The rule of an entry's `id` and `package_prefix`: 1 to 40 characters, each an ASCII letter, a digit
// or "-".
[[nodiscard]] bool is_valid_key(std::string_view text);

// The payload as a Catalogue for `channel`, or the message of the first failing check:
// "The signed list has an unsupported format ({detail})." for the form, then the version, channel,
// and for each entry in list order "Zephram is not part of this list.", the repeats ("The signed list
// repeats an app." for an id written exactly as an earlier entry's, "The signed list repeats an app
// bundle name." for a bundle_name equal to an earlier entry's with ASCII letter case ignored, disabled
// entries included), entry, bundle name, address and key checks.
// The {detail} reads, for example, "missing field `name`", "unknown field `comment`, expected one of
// `id`, `name`, …", "invalid type: integer `5`, expected a string" or "invalid value: integer `-1`,
// expected an integer from 0 to 4294967295"; members are read in name order, missing ones reported last.
// A format_version below 0 or above 4294967295 is an invalid value, also when it lies beyond the 64-bit
// integers and the JSON reader holds it as floating point ("invalid value: floating point
// `18446744073709551616.0`, …"); a fraction or exponent within that range (1.0, 1e0) is an invalid type.
[[nodiscard]] std::expected<Catalogue, std::string> read_catalogue(const Json& payload, std::string_view channel);

// The same, with where the first failing check found its fault, for the maker's tools: the entry
// (index into `apps`, and its `id` when that is a string) and the member at fault (within the entry when
// there is one: for a repeat the repeated member, for an address the address's member), or for the
// list's own members (format_version, channel) only the member. Its message is read_catalogue's.
[[nodiscard]] std::expected<Catalogue, ReadFault> read_catalogue_at_fault(const Json& payload,
                                                                          std::string_view channel);

}  // namespace quillbeat
