#include "list_refusal.h"

#include "fault_place.h"
#include "key_diagnosis.h"

#include "core/trust/signed_envelope.h"

namespace quillbeat::sign {

std::vector<std::string> list_refusal_lines(const CatalogueConnection& connection, std::string_view channel,
                                            const std::optional<std::string>& address, const ReadFault& fault) {
  if (auto place = fault_place(fault, "apps")) return {std::move(*place)};
  const NamedKey key{"the list key given with --key", connection.list_key};
  if (fault.message == kKeyTextMessage || fault.message == kKeyPointMessage) {
    if (auto line = key_fault(key)) return {std::move(*line)};
    return {};
  }
  if (fault.message != kInvalidListMessage) return {};
  const auto body = connection.fetcher->fetch(address ? *address : list_address(connection, channel), kSignedBodyLimit);
  if (!body) return {};
  if (auto line = signature_failure(*body, key)) {
    return {std::move(*line)};
  }
  return {};
}

}  // namespace quillbeat::sign
