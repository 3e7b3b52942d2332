/*
 * Fetches and validates the signed details document of one listed app. get_details goes from the
 * connection to the signed list, from there to the enabled entry's info address, and then opens
 * the second envelope with the same list key. read_details accepts the payload only when every
 * member name is known and every value keeps its form and limits, so a built AppDetails needs no
 * further checking for display. The first failure ends the work with its message.
 */
#include "core/details.h"

#include "core/catalogue.h"
#include "core/refresh.h"
#include "core/signed_envelope.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quillbeat {
namespace {

// The full set of names a details document may carry; a new member must be added here or documents
// that use it are refused.
constexpr std::array<std::string_view, 9> kMembers = {"format_version", "app_id",    "version", "released", "notes",
                                                      "needs",          "platforms", "site",    "support"};

std::unexpected<std::string> invalid() { return std::unexpected(std::string(kDetailsInvalidMessage)); }

// A line: non-empty text of at most `max_chars` Unicode characters, none of them a control character
// (U+0000 to U+001F, U+007F to U+009F). The reader has already checked the text is valid UTF-8.
bool is_line(const Json& value, std::size_t max_chars) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty()) return false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed, so bytes from 0x80 up would be negative and slip into the control
    // character test below.
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation bytes belong to the character before
    ++chars;
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<std::uint8_t>(text[i + 1]) <= 0x9F) return false;
  }
  // The limit counts characters, not bytes: "é" takes two bytes but adds one.
  return chars <= max_chars;
}

bool is_line_list(const Json& value, std::size_t max_count, std::size_t max_chars) {
  // An empty list is refused as well, so a document must give at least one line.
  if (!value.is_array() || value.empty() || value.size() > max_count) return false;
  return std::ranges::all_of(value, [&](const Json& line) { return is_line(line, max_chars); });
}

// Checks the shape alone, four digits, two and two with dashes at indexes 4 and 7; whether the day
// exists in the calendar is not looked at.
bool is_date_form(const std::string& text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

std::vector<std::string> texts(const Json& lines) {
  std::vector<std::string> result;
  for (const Json& line : lines) result.push_back(line.get<std::string>());
  return result;
}

// site and support: absent or null give none; text must be a plain https address.
std::expected<std::optional<std::string>, std::string> read_address(const Json& payload, std::string_view name) {
  const auto found = payload.find(name);
  if (found == payload.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return invalid();
  const auto& address = found->get_ref<const std::string&>();
  if (const auto plain = check_plain_https(address); !plain) return std::unexpected(plain.error());
  return address;
}

}  // namespace

OrderedJson to_json(const AppDetails& details) {
  // A missing address is written as null rather than left out, so the object has the same seven
  // members each time.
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

std::expected<AppDetails, std::string> read_details(const Json& payload, std::string_view id) {
  if (!payload.is_object()) return invalid();
  // Unknown names are refused before any value is read. The object check above must come first, as
  // only then are these member names.
  for (const auto& [name, value] : payload.items()) {
    if (std::ranges::find(kMembers, name) == kMembers.end()) return invalid();
  }
  // A missing member reads as a shared null, which fails each type check below just as a wrong
  // type would. It is static because the lambda returns a reference that outlives the call.
  const auto get = [&](std::string_view name) -> const Json& {
    static const Json kAbsent;
    const auto found = payload.find(name);
    return found == payload.end() ? kAbsent : *found;
  };

  const Json& format_version = get("format_version");
  // The type test comes first, so 1.0 and "1" are refused without a conversion being tried.
  if (!format_version.is_number_integer() || format_version.get<std::int64_t>() != 1) return invalid();
  const Json& app_id = get("app_id");
  // Ties the document to the app asked for: a validly signed document of another app is refused
  // here.
  if (!app_id.is_string() || app_id.get_ref<const std::string&>() != id) return invalid();
  const Json& released = get("released");
  // is_line also proves the value is text, which the conversion after it relies on; the order of
  // the two tests matters.
  if (!is_line(released, 10) || !is_date_form(released.get<std::string>())) return invalid();
  const Json& version = get("version");
  if (!is_line(version, 40)) return invalid();
  const Json& notes = get("notes");
  if (!is_line_list(notes, 20, 240)) return invalid();
  const Json& needs = get("needs");
  if (!is_line(needs, 120)) return invalid();
  const Json& platforms = get("platforms");
  if (!is_line_list(platforms, 6, 60)) return invalid();
  // The address check's own message is passed on here, unlike the other members, which share one
  // message.
  auto site = read_address(payload, "site");
  if (!site) return std::unexpected(site.error());
  auto support = read_address(payload, "support");
  if (!support) return std::unexpected(support.error());

  return AppDetails{
      .version = version.get<std::string>(),
      .released = released.get<std::string>(),
      .notes = texts(notes),
      .needs = needs.get<std::string>(),
      .platforms = texts(platforms),
      .site = std::move(*site),
      .support = std::move(*support),
  };
}

std::expected<AppDetails, std::string> get_details(std::string_view id, const Settings& settings,
                                                   const JobContext& context) {
  const auto connection = context.open_connection();
  if (!connection) return std::unexpected(connection.error());
  const auto catalogue = read_signed_list(*connection, settings.channel);
  if (!catalogue) return std::unexpected(catalogue.error());

  // A disabled entry is skipped like an absent one, so both give the same not-listed message.
  const auto entry = std::ranges::find_if(
      catalogue->apps, [&](const AppEntry& candidate) { return candidate.enabled && candidate.id == id; });
  if (entry == catalogue->apps.end()) return std::unexpected(std::string(kNotListedMessage));
  if (!entry->info_url) return std::unexpected(std::string(kNoDetailsMessage));

  const auto body = connection->fetcher->fetch(*entry->info_url, kSignedBodyLimit);
  if (!body) return std::unexpected(body.error());
  const auto payload = open_signed(*body, connection->list_key);
  // The envelope's own reason is replaced by a fixed sentence, while a failed fetch just above
  // keeps its message.
  if (!payload) return std::unexpected(std::string(kDetailsRefusedMessage));
  return read_details(*payload, id);
}

}  // namespace quillbeat
