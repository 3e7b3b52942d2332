#include "core/trust/signed_envelope.h"

#include "core/text/base64.h"
#include "core/trust/ed25519.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace quillbeat {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::size_t kShortestAddress = 8;
constexpr std::size_t kLongestAddress = 4096;

std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

}  // namespace

std::expected<Json, std::string> open_signed(std::string_view body, std::string_view key_text) {
  if (body.size() > kSignedBodyLimit) return refuse(kTooLargeMessage);

  const auto key = decode_base64_strict(key_text);
  if (!key || key->size() != kKeySize) return refuse(kKeyTextMessage);
  const std::span<const std::uint8_t, kKeySize> key_bytes(key->data(), kKeySize);
  if (!is_ed25519_point(key_bytes)) return refuse(kKeyPointMessage);
  // A key of small order, or with a part of small order, would take signatures made without its
  // private key: a list signed for it is disabled as for a key text that is no key.
  if (!is_ed25519_key_of_order_l(key_bytes)) return refuse(kKeyTextMessage);

  auto envelope = parse_json_strict(body);
  if (!envelope || !envelope->is_object() || envelope->size() != 2 || !envelope->contains("payload") ||
      !envelope->contains("signature")) {
    return refuse(kInvalidListMessage);
  }
  const Json& signature_text = (*envelope)["signature"];
  if (!signature_text.is_string()) return refuse(kInvalidListMessage);
  const auto signature = decode_base64_strict(signature_text.get_ref<const std::string&>());
  if (!signature || signature->size() != kSignatureSize) return refuse(kInvalidListMessage);

  Json& payload = (*envelope)["payload"];
  const std::string signed_bytes = canonical_json(payload);
  if (!verify_ed25519(key_bytes, std::span<const std::uint8_t, kSignatureSize>(signature->data(), kSignatureSize),
                      signed_bytes)) {
    return refuse(kInvalidListMessage);
  }
  return std::move(payload);
}

std::expected<void, std::string> check_plain_https(std::string_view address) {
  if (address.size() < kShortestAddress || address.size() > kLongestAddress) return refuse(kNotPlainHttpsMessage);
  if (!address.starts_with(kHttpsPrefix)) return refuse(kNotPlainHttpsMessage);
  const std::string_view rest = address.substr(kHttpsPrefix.size());
  if (rest.find_first_of("?#@ \\") != std::string_view::npos) return refuse(kNotPlainHttpsMessage);
  // Characters no address holds (RFC 3986 excludes them): a program handed the address could read
  // them as its own quoting, redirection or arguments.
  const auto never_in_address = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || std::string_view("\"<>^`{|}").find(c) != std::string_view::npos;
  };
  if (std::ranges::any_of(rest, never_in_address)) return refuse(kNotPlainHttpsMessage);
  const std::string_view host = address_host(address);
  if (host.empty() || host.front() == ':' || host.front() == '.') return refuse(kNotPlainHttpsMessage);
  return {};
}

std::string_view address_host(std::string_view address) {
  if (!address.starts_with(kHttpsPrefix)) return {};
  const std::string_view rest = address.substr(kHttpsPrefix.size());
  return rest.substr(0, rest.find('/'));
}

}  // namespace quillbeat
