#include "list_refusal.h"

#include "fault_place.h"
#include "key_diagnosis.h"

#include "core/trust/signed_envelope.h"

namespace quillbeat::sign {

std::vector<std::string> list_refusal_lines(const CatalogueConnection& connection, std::string_view channel,
                                            const std::optional<std::string>& address, const ReadFault& fault) {
  if (auto place = fault_place(fault, "apps")) return {std::move(*place)};
  if (fault.message != kInvalidListMessage) return {};
  const auto body = connection.fetcher->fetch(address ? *address : list_address(connection, channel), kSignedBodyLimit);
  if (!body) return {};
  if (auto line = signature_failure(*body, NamedKey{"the list key given with --key", connection.list_key})) {
    return {std::move(*line)};
  }
  return {};
}

}  // namespace quillbeat::sign
