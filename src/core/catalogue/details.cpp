#include "core/catalogue/details.h"

#include "core/catalogue/catalogue.h"
#include "core/catalogue/refresh.h"
#include "core/text/record_reader.h"
#include "core/trust/signed_envelope.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

namespace quillbeat {
namespace {

// A line: non-empty text of at most `max_chars` Unicode characters, none of them a control character
// (U+0000 to U+001F, U+007F to U+009F). The reader has already checked the text is valid UTF-8.
bool is_line(const Json& value, std::size_t max_chars) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty()) return false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation bytes belong to the character before
    ++chars;
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<std::uint8_t>(text[i + 1]) <= 0x9F) return false;
  }
  return chars <= max_chars;
}

bool is_line_list(const Json& value, std::size_t max_count, std::size_t max_chars) {
  if (!value.is_array() || value.empty() || value.size() > max_count) return false;
  return std::ranges::all_of(value, [&](const Json& line) { return is_line(line, max_chars); });
}

bool is_date_form(const std::string& text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

using Rule = std::function<bool(const Json&)>;

Rule line(std::size_t max_chars) {
  return [max_chars](const Json& value) { return is_line(value, max_chars); };
}

Rule line_list(std::size_t max_count, std::size_t max_chars) {
  return [max_count, max_chars](const Json& value) { return is_line_list(value, max_count, max_chars); };
}

// A member that must follow `rule`; any broken rule makes the details invalid, whichever it is.
std::function<RecordRead(const Json&)> checked(Rule rule) {
  return [rule = std::move(rule)](const Json& value) -> RecordRead {
    if (!rule(value)) return std::unexpected(std::string(kDetailsInvalidMessage));
    return {};
  };
}

// The same, keeping the value in `into` when it follows the rule.
template <typename Value>
std::function<RecordRead(const Json&)> kept(Rule rule, Value& into) {
  return [rule = std::move(rule), &into](const Json& value) -> RecordRead {
    if (!rule(value)) return std::unexpected(std::string(kDetailsInvalidMessage));
    into = value.get<Value>();
    return {};
  };
}

// site and support: nothing when absent or null; text must be a plain https address.
std::expected<void, std::string> check_address(const std::optional<std::string>& address) {
  if (!address) return {};
  return check_plain_https(*address);
}

}  // namespace

OrderedJson to_json(const ToolDetails& details) {
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
  };
  OrderedJson json;
  json["version"] = details.version;
  json["released"] = details.released;
  json["notes"] = details.notes;
  json["needs"] = details.needs;
  json["platforms"] = details.platforms;
  json["site"] = text_or_null(details.site);
  json["support"] = text_or_null(details.support);
  return json;
}

std::expected<ToolDetails, ReadFault> read_details_at_fault(const Json& payload, std::string_view id) {
  // Every member but the two addresses is checked as it is read, and any fault there reads the same;
  // the addresses' own message comes only for details that are otherwise whole.
  ToolDetails details;
  using enum Presence;
  const std::array<RecordMember, 9> members = {{
      {"format_version", required,
       checked([](const Json& value) { return value.is_number_integer() && value.get<std::int64_t>() == 1; })},
      {"app_id", required,
       checked([id](const Json& value) { return value.is_string() && value.get_ref<const std::string&>() == id; })},
      {"version", required, kept(line(40), details.version)},
      {"released", required,
       kept([](const Json& value) { return is_line(value, 10) && is_date_form(value.get<std::string>()); },
            details.released)},
      {"notes", required, kept(line_list(20, 240), details.notes)},
      {"needs", required, kept(line(120), details.needs)},
      {"platforms", required, kept(line_list(6, 60), details.platforms)},
      {"site", optional, read_into(details.site)},
      {"support", optional, read_into(details.support)},
  }};
  ReadFault fault;
  if (!read_record(payload, members, {.member_at_fault = &fault.member})) {
    fault.message = kDetailsInvalidMessage;
    // The sentence is the same for every fault, so a member the details do not take comes with the ones they do.
    if (!fault.member.empty() &&
        std::ranges::find(members, std::string_view(fault.member), &RecordMember::name) == members.end()) {
      for (const RecordMember& member : members) {
        fault.allowed += (fault.allowed.empty() ? "`" : ", `") + std::string(member.name) + "`";
      }
    }
    return std::unexpected(std::move(fault));
  }
  if (auto plain = check_address(details.site); !plain) {
    return std::unexpected(document_fault(plain.error(), "site"));
  }
  if (auto plain = check_address(details.support); !plain) {
    return std::unexpected(document_fault(plain.error(), "support"));
  }
  return details;
}

std::expected<ToolDetails, std::string> read_details(const Json& payload, std::string_view id) {
  auto details = read_details_at_fault(payload, id);
  if (!details) return std::unexpected(std::move(details.error().message));
  return std::move(*details);
}

std::expected<ToolDetails, std::string> get_details(std::string_view id, const Settings& settings,
                                                    const JobContext& context) {
  const auto connection = context.open_connection();
  if (!connection) return std::unexpected(connection.error());
  const auto catalogue = read_signed_list(*connection, to_word(settings.channel));
  if (!catalogue) return std::unexpected(catalogue.error());

  const auto entry = std::ranges::find_if(
      catalogue->apps, [&](const ToolEntry& candidate) { return candidate.enabled && candidate.id == id; });
  if (entry == catalogue->apps.end()) return std::unexpected(std::string(kNotListedMessage));
  if (!entry->info_url) return std::unexpected(std::string(kNoDetailsMessage));

  const auto body = connection->fetcher->fetch(*entry->info_url, kSignedBodyLimit);
  if (!body) return std::unexpected(body.error());
  const auto payload = open_signed(*body, connection->list_key);
  if (!payload) return std::unexpected(std::string(kDetailsRefusedMessage));
  return read_details(*payload, id);
}

}  // namespace quillbeat
