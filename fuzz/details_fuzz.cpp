// Arbitrary payloads through read_details for the tool "quill". Whatever it accepts keeps every rule of
// the details and says what the payload says; whatever it refuses is one of the two sentences the
// header names, ending in a full stop, that the page can be sent (valid UTF-8).
#include "core/catalogue/details.h"
#include "core/text/json.h"
#include "core/trust/signed_envelope.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

constexpr std::string_view kId = "quill";

// The code points of valid UTF-8, decoded here without the program's own code; nothing for anything
// else (overlong forms, surrogates, beyond U+10FFFF, cut sequences).
std::optional<std::vector<std::uint32_t>> code_points(std::string_view text) {
  std::vector<std::uint32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
      length = 1, point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, point = lead & 0x1Fu, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, point = lead & 0x0Fu, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, point = lead & 0x07u, least = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3Fu);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
    points.push_back(point);
    i += length;
  }
  return points;
}

// Non-empty, at most `max_chars` characters, no control character (U+0000 to U+001F, U+007F to U+009F).
bool is_line(std::string_view text, std::size_t max_chars) {
  const auto points = code_points(text);
  if (!points || points->empty() || points->size() > max_chars) return false;
  for (const std::uint32_t point : *points) {
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return false;
  }
  return true;
}

bool are_lines(const std::vector<std::string>& lines, std::size_t max_count, std::size_t max_chars) {
  if (lines.empty() || lines.size() > max_count) return false;
  for (const std::string& line : lines) {
    if (!is_line(line, max_chars)) return false;
  }
  return true;
}

bool is_date_form(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// site or support: absent and null read as nothing, else the text itself.
std::optional<std::string> address_member(const quillbeat::Json& payload, const char* name) {
  const auto found = payload.find(name);
  if (found == payload.end() || found->is_null()) return std::nullopt;
  require(found->is_string());
  return found->get<std::string>();
}

void check_accepted(const quillbeat::ToolDetails& details, const quillbeat::Json& payload) {
  require(payload.is_object());
  for (const auto& [name, value] : payload.items()) {
    static_cast<void>(value);
    require(name == "format_version" || name == "app_id" || name == "version" || name == "released" ||
            name == "notes" || name == "needs" || name == "platforms" || name == "site" || name == "support");
  }
  require(payload.at("format_version").is_number_integer() && payload.at("format_version").get<std::int64_t>() == 1);
  require(payload.at("app_id") == quillbeat::Json(std::string(kId)));
  require(payload.at("version") == quillbeat::Json(details.version) && is_line(details.version, 40));
  require(payload.at("released") == quillbeat::Json(details.released) && is_date_form(details.released));
  require(payload.at("notes") == quillbeat::Json(details.notes) && are_lines(details.notes, 20, 240));
  require(payload.at("needs") == quillbeat::Json(details.needs) && is_line(details.needs, 120));
  require(payload.at("platforms") == quillbeat::Json(details.platforms) && are_lines(details.platforms, 6, 60));
  require(details.site == address_member(payload, "site"));
  require(details.support == address_member(payload, "support"));
  require(!details.site || quillbeat::check_plain_https(*details.site).has_value());
  require(!details.support || quillbeat::check_plain_https(*details.support).has_value());
  static_cast<void>(quillbeat::to_json(details).dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto payload = quillbeat::parse_json_strict(text);
  if (!payload) return 0;
  const auto details = quillbeat::read_details(*payload, kId);
  if (details) {
    check_accepted(*details, *payload);
    return 0;
  }
  const std::string& message = details.error();
  require(!message.empty() && message.back() == '.');
  require(message == quillbeat::kDetailsInvalidMessage || message == quillbeat::kNotPlainHttpsMessage);
  if (message == quillbeat::kNotPlainHttpsMessage) {
    // Only details otherwise whole give the address rule's sentence, and then one address breaks it.
    const auto site = address_member(*payload, "site");
    const auto support = address_member(*payload, "support");
    require((site && !quillbeat::check_plain_https(*site)) || (support && !quillbeat::check_plain_https(*support)));
  }
  // The reader of the page's answers refuses broken UTF-8 by throwing; here that ends the run.
  static_cast<void>(quillbeat::OrderedJson(message).dump());
  return 0;
}
