#include "list_refusal.h"

#include "fault_place.h"
#include "key_diagnosis.h"

#include "core/text/json.h"
#include "core/trust/signed_envelope.h"

namespace quillbeat::sign {
namespace {

// A list's entries are looked at for their keys at most this many: the body is at most 64 KiB anyway.
constexpr std::size_t kMostEntryKeys = 1000;

// The keys the unverified list's entries name, as "{id}'s public_key in the list": a list signed with a
// tool's key in place of the list key is the likeliest slip, and its own entries name that key.
std::vector<NamedKey> entry_keys(std::string_view body) {
  std::vector<NamedKey> keys;
  const auto envelope = parse_json_strict(body);
  if (!envelope || !envelope->is_object()) return keys;
  const auto payload = envelope->find("payload");
  if (payload == envelope->end() || !payload->is_object()) return keys;
  const auto apps = payload->find("apps");
  if (apps == payload->end() || !apps->is_array()) return keys;
  for (const Json& entry : *apps) {
    if (keys.size() == kMostEntryKeys) break;
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    const auto key = entry.find("public_key");
    if (id == entry.end() || key == entry.end() || !id->is_string() || !key->is_string()) continue;
    keys.push_back(NamedKey{id->get<std::string>() + "'s public_key in the list", key->get<std::string>()});
  }
  return keys;
}

}  // namespace

std::vector<std::string> list_refusal_lines(const CatalogueConnection& connection, std::string_view channel,
                                            const std::optional<std::string>& address, const ReadFault& fault) {
  if (auto place = fault_place(fault, "apps")) return {std::move(*place)};
  const NamedKey given{"the list key given with --key", connection.list_key};
  if (fault.message == kKeyTextMessage || fault.message == kKeyPointMessage) {
    if (auto line = key_fault(given)) return {std::move(*line)};
    return {};
  }
  const std::string url = address ? *address : list_address(connection, channel);
  // The list could not be had at all (not found, not reached, too large): where it was looked for.
  if (fault.message != kInvalidListMessage) return {"the list's address is " + url};
  const auto body = connection.fetcher->fetch(url, kSignedBodyLimit);
  if (!body) return {};
  for (const NamedKey& key : entry_keys(*body)) {
    auto line = signature_failure(*body, given, key);
    if (line && open_signed(*body, key.text)) return {std::move(*line)};
  }
  if (auto line = signature_failure(*body, given)) return {std::move(*line)};
  return {};
}

}  // namespace quillbeat::sign
