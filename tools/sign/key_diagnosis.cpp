/*
 * Works out whether a refused envelope failed on its signature alone, and which other key verifies
 * it. signature_failure_among tries candidate keys, such as those list_entry_keys gathers from an
 * unverified list, and passes the first that opens the body to signature_failure, which words the
 * answer. key_fault judges a key by itself, without an envelope. An empty result means only that
 * there is nothing to add.
 */
#include "key_diagnosis.h"

#include "core/text/base64.h"
#include "core/text/json.h"
#include "core/trust/ed25519.h"
#include "core/trust/signed_envelope.h"

namespace quillbeat::sign {
namespace {

constexpr std::size_t kSignatureBytes = 64;

// A list's entries are looked at for their keys at most this many: the body is at most 64 KiB anyway.
constexpr std::size_t kMostEntryKeys = 1000;

// Whether the envelope has the form open_signed takes, so that only its signature can be at fault.
bool is_whole_envelope(std::string_view body) {
  const auto envelope = parse_json_strict(body);
  // With exactly two members, payload here and signature below, there is no room for a third.
  if (!envelope || !envelope->is_object() || envelope->size() != 2 || !envelope->contains("payload")) return false;
  const auto signature = envelope->find("signature");
  if (signature == envelope->end() || !signature->is_string()) return false;
  const auto bytes = decode_base64_strict(signature->get_ref<const std::string&>());
  return bytes && bytes->size() == kSignatureBytes;
}

}  // namespace

std::vector<NamedKey> list_entry_keys(std::string_view body) {
  std::vector<NamedKey> keys;
  const auto envelope = parse_json_strict(body);
  if (!envelope || !envelope->is_object()) return keys;
  const auto payload = envelope->find("payload");
  if (payload == envelope->end() || !payload->is_object()) return keys;
  const auto apps = payload->find("apps");
  if (apps == payload->end() || !apps->is_array()) return keys;
  for (const Json& entry : *apps) {
    // Counts the keys kept, so entries skipped for a missing or non-string member do not use up
    // the cap.
    if (keys.size() == kMostEntryKeys) break;
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    const auto key = entry.find("public_key");
    if (id == entry.end() || key == entry.end() || !id->is_string() || !key->is_string()) continue;
    keys.push_back(NamedKey{id->get<std::string>() + "'s public_key in the list", key->get<std::string>()});
  }
  return keys;
}

std::optional<std::string> key_fault(const NamedKey& key) {
  const auto bytes = decode_base64_strict(key.text);
  // The span below has a fixed extent of 32, so a text of any other length must leave here first.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  const std::span<const std::uint8_t, 32> point(bytes->data(), 32);
  const std::string named = key.role + " " + key.text;
  if (!is_ed25519_point(point)) return named + " is not a point of the curve, so it verifies nothing";
  if (!is_ed25519_key_of_order_l(point)) {
    return named + " is of small order or has a part of small order, so it verifies nothing: signatures could " +
           "be made for it without any private key";
  }
  return std::nullopt;
}

std::optional<std::string> signature_failure(std::string_view body, const NamedKey& checked,
                                             const std::optional<NamedKey>& other) {
  const auto opened = open_signed(body, checked.text);
  // The refusal message alone does not prove a bad signature: without the check of the form, a
  // malformed body could be blamed on the key.
  if (opened || opened.error() != kInvalidListMessage || !is_whole_envelope(body)) return std::nullopt;
  std::string line = "the signature does not verify with " + checked.role + " " + checked.text;
  // The same key under another role would only repeat the result.
  if (other && other->text != checked.text) {
    line += open_signed(body, other->text) ? "; it verifies with " : "; nor with ";
    line += other->role + " " + other->text;
  }
  return line;
}

std::optional<std::string> signature_failure_among(std::string_view body, const NamedKey& checked,
                                                   std::span<const NamedKey> candidates,
                                                   const std::optional<NamedKey>& otherwise) {
  for (const NamedKey& candidate : candidates) {
    if (candidate.text != checked.text && open_signed(body, candidate.text)) {
      return signature_failure(body, checked, candidate);
    }
  }
  // No candidate opens the body; if otherwise is empty too, the line names the checked key alone.
  return signature_failure(body, checked, otherwise);
}

}  // namespace quillbeat::sign
