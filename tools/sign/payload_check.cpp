#include "payload_check.h"

#include "core/catalogue/catalogue.h"
#include "core/catalogue/details.h"

namespace quillbeat::sign {
namespace {

// The list's own channel where it names one, so the list is read as the program reads it there.
std::string channel_of(const Json& payload) {
  const auto channel = payload.find("channel");
  return channel != payload.end() && channel->is_string() ? channel->get<std::string>() : std::string("stable");
}

// The first entry whose addition makes the list refused: the list cut after each entry in turn.
std::optional<std::size_t> first_entry_at_fault(const Json& payload, const std::string& channel) {
  const auto apps = payload.find("apps");
  if (apps == payload.end() || !apps->is_array()) return std::nullopt;
  Json cut = payload;
  cut["apps"] = Json::array();
  if (!read_catalogue(cut, channel)) return std::nullopt;  // the fault is outside the entries
  for (std::size_t i = 0; i < apps->size(); ++i) {
    cut["apps"].push_back((*apps)[i]);
    if (!read_catalogue(cut, channel)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> program_refusal(const Json& payload) {
  if (!payload.is_object()) return {};
  if (payload.contains("apps")) {
    const std::string channel = channel_of(payload);
    const auto read = read_catalogue(payload, channel);
    if (read) return {};
    std::vector<std::string> lines{read.error()};
    if (const auto index = first_entry_at_fault(payload, channel)) {
      const Json& entry = payload["apps"][*index];
      const auto id = entry.is_object() ? entry.find("id") : entry.end();
      const std::string named =
          entry.is_object() && id != entry.end() && id->is_string() ? " (id \"" + id->get<std::string>() + "\")" : "";
      lines.push_back("apps[" + std::to_string(*index) + "]" + named + " is the first entry the program refuses");
    }
    return lines;
  }
  const auto app_id = payload.find("app_id");
  if (app_id != payload.end()) {
    const std::string id = app_id->is_string() ? app_id->get<std::string>() : std::string();
    if (const auto read = read_details(payload, id); !read) return {read.error()};
  }
  return {};
}

}  // namespace quillbeat::sign
