/*
 * Turns command answers, stored settings and events into text, checking the JSON's shape as it
 * goes, so that an absent or mistyped member is left blank or passed over. answer_for_people picks
 * a formatter by command name; text shown to people goes through to_display on its way out.
 * event_line takes the other path: it writes JSON for scripts and relies on JSON escaping instead.
 * Nothing is kept between calls.
 */
#include "app/cli_answer.h"

#include "app/terminal_text.h"

#include <charconv>
#include <optional>

namespace quillbeat {
namespace {

// An absent member, one that is not a string and a record that is not an object all give the empty
// string, so callers test for empty alone.
std::string text_of(const OrderedJson& record, const char* member) {
  const auto found = record.is_object() ? record.find(member) : record.end();
  return found != record.end() && found->is_string() ? to_display(found->get<std::string>()) : std::string();
}

// The whole text must be digits that fit 64 bits: "512" gives 512, while "", "-1", "12a" and
// "18446744073709551616" give nothing.
std::optional<std::uint64_t> count_of(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string install_for_people(const OrderedJson& results) {
  std::string text;
  if (!results.is_array()) return text;
  for (const OrderedJson& result : results) text += text_of(result, "id") + ": " + text_of(result, "message") + "\n";
  return text;
}

std::string details_for_people(const OrderedJson& details) {
  std::string text = "Version " + text_of(details, "version") + ", released " + text_of(details, "released") + "\n";
  if (const auto notes = details.find("notes"); notes != details.end() && notes->is_array()) {
    for (const OrderedJson& note : *notes) {
      if (note.is_string()) text += "- " + to_display(note.get<std::string>()) + "\n";
    }
  }
  if (const std::string needs = text_of(details, "needs"); !needs.empty()) text += "Needs: " + needs + "\n";
  if (const auto platforms = details.find("platforms"); platforms != details.end() && platforms->is_array()) {
    // Gathered before the label is written, so a list without any string leaves no bare label:
    // ["mac", 3, "linux"] gives "Platforms: mac, linux".
    std::string names;
    for (const OrderedJson& platform : *platforms) {
      if (!platform.is_string()) continue;
      if (!names.empty()) names += ", ";
      names += to_display(platform.get<std::string>());
    }
    if (!names.empty()) text += "Platforms: " + names + "\n";
  }
  if (const std::string site = text_of(details, "site"); !site.empty()) text += "Site: " + site + "\n";
  if (const std::string support = text_of(details, "support"); !support.empty()) text += "Support: " + support + "\n";
  return text;
}

}  // namespace

std::string answer_for_people(std::string_view command, const OrderedJson& answer) {
  if (command == "install") return install_for_people(answer);
  if (command == "app_info") return details_for_people(answer);
  if (command == "set_settings") return "Saved.\n";
  return {};
}

std::string settings_for_people(const OrderedJson& settings) {
  std::string text;
  if (!settings.is_object()) return text;
  for (const auto& [name, value] : settings.items()) {
    text += to_display(name) + "  " + (value.is_string() ? to_display(value.get<std::string>()) : value.dump()) + "\n";
  }
  return text;
}

std::string event_line(std::string_view event, const OrderedJson& payload) {
  OrderedJson written = payload;
  const auto phase = payload.is_object() ? payload.find("phase") : payload.end();
  if (event == "install-phase" && phase != payload.end() && phase->is_string()) {
    // A view into payload, not into the copy, so that setting written["phase"] below leaves these
    // words intact.
    const std::string_view words = phase->get_ref<const std::string&>();
    constexpr std::string_view kDownloading = "downloading ";
    const std::size_t space = words.find(' ', kDownloading.size());
    // In "downloading 512 2048" the prefix takes 12 characters and the next space is at 15, so
    // done is the 3 characters from 12 and total starts at 16. If either count fails to parse, the
    // phase stays as it came.
    if (words.starts_with(kDownloading) && space != std::string_view::npos) {
      const auto done = count_of(words.substr(kDownloading.size(), space - kDownloading.size()));
      const auto total = count_of(words.substr(space + 1));
      if (done && total) {
        written["phase"] = "downloading";
        written["done"] = *done;
        written["total"] = *total;
      }
    }
  }
  // Indent -1 keeps the JSON on one line, and replace writes U+FFFD for invalid UTF-8, where the
  // default handler would throw.
  return std::string(event) + ' ' + written.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace quillbeat
