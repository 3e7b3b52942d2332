// Strict reading of fetched JSON text and the canonical form that signatures cover.
// Pure functions; safe to call from any number of threads at once.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillbeat {

// Objects keep their members sorted by name as UTF-8 byte strings, which is the canonical order.
using Json = nlohmann::json;
// Answers to the page keep their members in the order the program writes them.
using OrderedJson = nlohmann::ordered_json;

inline constexpr int kMaxJsonDepth = 127;

// Reads exactly one JSON text (RFC 8259): UTF-8 without a byte-order mark, whitespace allowed around
// the value and nothing else after it, arrays and objects nested at most `max_depth` deep (the outer
// value counts as level one). A member named twice keeps its last value. Invalid UTF-8 and lone
// surrogate escapes are refused. Gives nothing on any fault; never recurses per nesting level while
// checking the depth, so hostile input cannot exhaust the stack.
[[nodiscard]] std::optional<Json> parse_json_strict(std::string_view text, int max_depth = kMaxJsonDepth);

// The bytes that are signed: no whitespace, members sorted by UTF-8 bytes at every depth, texts with
// only the short escapes \" \\ \b \t \n \f \r and \u00xx (lower-case hex) for other control characters,
// everything else (solidus and non-ASCII included) as its own UTF-8 bytes, integers in plain decimal.
// Other numbers take the shortest form that reads back to the same double, keeping a ".0" when it
// would otherwise look like an integer; a non-finite double (never read from text) is written null.
[[nodiscard]] std::string canonical_json(const Json& value);

// A short, person-readable name of a JSON value's kind with the value, for reader messages:
// "integer `5`", "string \"x\"", "floating point `1.0`", "boolean `true`", "null", "a sequence" (array),
// "a map" (object). Texts are written whole, escaped as in the canonical form.
[[nodiscard]] std::string describe_json(const Json& value);

// Appends the escape \u00xx of a control byte (below 0x20, or 0x7f), in lower-case hexadecimal.
void append_hex_escape(std::string& out, unsigned char byte);

}  // namespace quillbeat
