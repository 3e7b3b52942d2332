#include "fault_place.h"

namespace quillbeat::sign {

std::optional<std::string> fault_place(const ReadFault& fault, std::string_view array) {
  if (!fault.element && fault.member.empty()) return std::nullopt;
  std::string place = "at fault: ";
  if (fault.element) {
    place += std::string(array) + "[" + std::to_string(*fault.element) + "]";
    // The id as read from the document: shown as JSON text, so that nothing in it reaches the terminal raw.
    if (!fault.element_id.empty()) {
      place += " (id " + Json(fault.element_id).dump(-1, ' ', true, Json::error_handler_t::replace) + ")";
    }
    if (!fault.member.empty()) place += ", ";
  }
  if (!fault.member.empty()) place += "member `" + fault.member + "`";
  if (!fault.allowed.empty()) place += ", which is not one of " + fault.allowed;
  return place;
}

}  // namespace quillbeat::sign
