#include "payload_check.h"

#include "fault_place.h"

#include "core/catalogue/catalogue.h"
#include "core/catalogue/details.h"

namespace quillbeat::sign {
namespace {

// The list's own channel where it names one, so the list is read as the program reads it there.
std::string channel_of(const Json& payload) {
  const auto channel = payload.find("channel");
  return channel != payload.end() && channel->is_string() ? channel->get<std::string>() : std::string("stable");
}

// The program's sentence, then where the fault is when the reader could tell.
std::vector<std::string> refusal_lines(const ReadFault& fault, std::string_view array) {
  std::vector<std::string> lines{fault.message};
  if (auto place = fault_place(fault, array)) lines.push_back(std::move(*place));
  return lines;
}

}  // namespace

std::vector<std::string> program_refusal(const Json& payload) {
  if (!payload.is_object()) return {};
  if (payload.contains("apps")) {
    const auto read = read_catalogue_at_fault(payload, channel_of(payload));
    if (read) return {};
    return refusal_lines(read.error(), "apps");
  }
  const auto app_id = payload.find("app_id");
  if (app_id != payload.end()) {
    const std::string id = app_id->is_string() ? app_id->get<std::string>() : std::string();
    if (const auto read = read_details_at_fault(payload, id); !read) return refusal_lines(read.error(), "");
  }
  return {};
}

}  // namespace quillbeat::sign
