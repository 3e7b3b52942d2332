/*
 * Tries the causes of a refusal in order: a place inside the list, then the list key itself, then
 * the address, and fetches the body again only when the signature failed.
 */
#include "list_refusal.h"

#include "fault_place.h"
#include "key_diagnosis.h"

#include "core/trust/signed_envelope.h"

namespace quillbeat::sign {

std::vector<std::string> list_refusal_lines(const CatalogueConnection& connection, std::string_view channel,
                                            const std::optional<std::string>& address, const ReadFault& fault) {
  if (auto place = fault_place(fault, "apps")) return {std::move(*place)};
  const NamedKey given{"the list key given with --key", connection.list_key};
  if (fault.message == kKeyTextMessage || fault.message == kKeyPointMessage) {
    // A key that key_fault finds nothing wrong with adds no line, and the address is not offered
    // instead.
    if (auto line = key_fault(given)) return {std::move(*line)};
    return {};
  }
  const std::string url = address ? *address : list_address(connection, channel);
  // The list could not be had at all (not found, not reached, too large): where it was looked for.
  if (fault.message != kInvalidListMessage) return {"the list's address is " + url};
  const auto body = connection.fetcher->fetch(url, kSignedBodyLimit);
  // This second fetch can fail although the first one worked; then nothing is added.
  if (!body) return {};
  if (auto line = signature_failure_among(*body, given, list_entry_keys(*body), std::nullopt))
    return {std::move(*line)};
  return {};
}

}  // namespace quillbeat::sign
