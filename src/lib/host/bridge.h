// The bridge between the page and the command handler, the same for every web-view host. The page's
// end is bridge.js, packed into the program at build time and run before the page's own scripts; this
// is the program's end: the call and answer forms that travel as JSON text, and the script that hands
// an event to the page. A host only carries these texts. Pure functions, safe from any thread.
#pragma once

#include "core/text/json.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillbeat {

// The message channel bridge.js posts its calls to (window.webkit.messageHandlers.quillbeat). Where
// the page has window.chrome.webview instead (WebView2), whose messages carry no reply, bridge.js
// numbers each call and the program posts the reply and every event back as messages of their own.
inline constexpr std::string_view kBridgeChannel = "quillbeat";

// The longest call the page may send, in bytes of JSON text.
inline constexpr std::size_t kMaxCallBytes = 4 * 1024 * 1024;

// The answer to a call that is not what bridge.js sends.
inline constexpr std::string_view kUnreadableCall = "The page sent a call that cannot be read.";

struct PageCall {
  std::string command;
  Json args;
};

// Reads one call as bridge.js sends it, the JSON text of {"command": text, "args": any value}; other
// members are ignored. kUnreadableCall when the text is longer than kMaxCallBytes, is not strict JSON
// (core/text/json.h), is not an object, or lacks either member or has a command that is not text.
[[nodiscard]] std::expected<PageCall, std::string> decode_call(std::string_view text);

// The reply to one call as bridge.js reads it: the JSON text of {"ok":true,"value":…} or
// {"ok":false,"error":"message"}, members in the order the program wrote them. The text is ASCII
// (everything else escaped, bytes that are not UTF-8 replaced by U+FFFD), so any host can carry it.
[[nodiscard]] std::string encode_answer(const std::expected<OrderedJson, std::string>& answer);

// The script a host evaluates in the page to hand every listener of `event` its own copy of
// `payload`. Both travel as escaped ASCII string literals, so nothing in them can break out of the call.
[[nodiscard]] std::string event_script(std::string_view event, const OrderedJson& payload);

// The largest call number bridge.js uses: it counts from 1, and JavaScript's numbers are exact to here.
inline constexpr std::uint64_t kMaxCallNumber = (std::uint64_t{1} << 53) - 1;

// A call as bridge.js posts it over a channel without replies: the call's text with a member "id",
// a whole number from 1 to kMaxCallNumber, beside what decode_call reads. Both are read from one parse.
struct NumberedCall {
  std::uint64_t id = 0;
  std::expected<PageCall, std::string> call;  // as decode_call gives it, kUnreadableCall included
};

// Reads such a call. Nothing when the text has no call number (then no reply can reach the page, and
// the call is dropped), which includes a text longer than kMaxCallBytes or one that is not a JSON object.
[[nodiscard]] std::optional<NumberedCall> decode_numbered_call(std::string_view text);

// The message that answers call `id` over such a channel: {"reply":id,"answer":"<encode_answer text>"},
// ASCII JSON text. bridge.js reads the answer text exactly as it reads a reply.
[[nodiscard]] std::string numbered_answer(std::uint64_t id, const std::expected<OrderedJson, std::string>& answer);

// The message that hands `event` to the page over such a channel: {"event":name,"payload":"<JSON text>"},
// ASCII JSON text. bridge.js gives every listener its own copy of the payload, as event_script does.
[[nodiscard]] std::string event_message(std::string_view event, const OrderedJson& payload);

}  // namespace quillbeat
