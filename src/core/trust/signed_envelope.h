// The signed envelope {"payload": …, "signature": …} that every fetched document arrives in, and the
// plain https rule for addresses taken from signed data. Pure; safe from any number of threads.
#pragma once

#include "core/text/json.h"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quillbeat {

inline constexpr std::size_t kSignedBodyLimit = 65536;

inline constexpr std::string_view kTooLargeMessage = "The signed list exceeded the safety limit.";
inline constexpr std::string_view kKeyTextMessage = "The verification key is invalid; this list is disabled.";
inline constexpr std::string_view kKeyPointMessage = "The verification key is invalid.";
inline constexpr std::string_view kInvalidListMessage =
    "The signed list is missing, unsigned or invalid. Nothing was accepted.";
inline constexpr std::string_view kNotPlainHttpsMessage =
    "An address in the signed list is not a plain https address. Refused.";

// Opens fetched bytes with a Base64 Ed25519 key. Checks, in order, each ending with its message:
// body over 65536 bytes (kTooLargeMessage); key text not strict Base64 of 32 bytes (kKeyTextMessage);
// key not a curve point (kKeyPointMessage); key of small order or with a part of small order
// (kKeyTextMessage); body not one strict JSON object, members other than
// exactly payload and signature, signature not Base64 of 64 bytes, or verification over the payload's
// canonical form failing (kInvalidListMessage). Gives the payload as read.
[[nodiscard]] std::expected<Json, std::string> open_signed(std::string_view body, std::string_view key_text);

// 8 to 4096 bytes, beginning "https://", no ? # @ space or backslash after it, nor a control character
// (below 0x20, or 0x7f) or any of " < > ^ ` { | } (never valid in an address, and read by some systems'
// command lines), and a host part (up to the first "/") that is not empty and does not begin with ":"
// or ".". Else kNotPlainHttpsMessage.
[[nodiscard]] std::expected<void, std::string> check_plain_https(std::string_view address);

// The host part of an address that passed check_plain_https: the text after "https://" up to the
// first "/" or the end.
[[nodiscard]] std::string_view address_host(std::string_view address);

}  // namespace quillbeat
