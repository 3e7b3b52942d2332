/*
 * Checks a settings record and converts it to and from JSON. Reading goes member by member through
 * small typed readers that hand back either a fault message or nothing, and the first message ends
 * the read. Reading checks types and presence but not allowed values, so a caller needs
 * settings_valid on the result before relying on them.
 */
#include "core/settings.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace quillbeat {
namespace {

constexpr std::array<std::string_view, 2> kChannels = {"stable", "early"};
constexpr std::array<std::string_view, 2> kInstallLocations = {"system", "user"};
constexpr std::array<std::string_view, 3> kThemes = {"system", "light", "dark"};

// The comparison is exact, so "Stable" or an empty string is refused.
template <std::size_t N>
bool one_of(const std::string& value, const std::array<std::string_view, N>& allowed) {
  return std::ranges::find(allowed, value) != allowed.end();
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

// An empty result means success; on a fault the target keeps its earlier value.
std::optional<std::string> read_boolean(const Json& value, bool& into) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  into = value.get<bool>();
  return std::nullopt;
}

std::optional<std::string> read_string(const Json& value, std::string& into) {
  if (!value.is_string()) return invalid_type(value, "a string");
  into = value.get<std::string>();
  return std::nullopt;
}

}  // namespace

bool settings_valid(const Settings& settings) {
  return one_of(settings.channel, kChannels) && one_of(settings.install_location, kInstallLocations) &&
         one_of(settings.theme, kThemes);
}

std::expected<Settings, std::string> settings_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Settings"));

  // Members are read in the order the object holds them, so the first fault named is the first met;
  // missing required members are named afterwards, in the record's order.
  Settings settings;
  // Only the three members without a fallback are tracked; start_at_login and theme keep the
  // record's defaults when absent.
  bool has_keep = false, has_channel = false, has_location = false;
  for (const auto& [name, member] : value.items()) {
    std::optional<std::string> fault;
    if (name == "keep_apps_updated") {
      fault = read_boolean(member, settings.keep_apps_updated);
      has_keep = true;
    } else if (name == "channel") {
      fault = read_string(member, settings.channel);
      has_channel = true;
    } else if (name == "install_location") {
      fault = read_string(member, settings.install_location);
      has_location = true;
    } else if (name == "start_at_login") {
      fault = read_boolean(member, settings.start_at_login);
    } else if (name == "theme") {
      fault = read_string(member, settings.theme);
    }
    // Returns before the missing-member checks, so an object holding just "channel": 5 reports the
    // wrong type and not the absent keep_apps_updated.
    if (fault) return std::unexpected(*fault);
  }
  if (!has_keep) return std::unexpected("missing field `keep_apps_updated`");
  if (!has_channel) return std::unexpected("missing field `channel`");
  if (!has_location) return std::unexpected("missing field `install_location`");
  return settings;
}

// The assignments set the order of the output, because an ordered object keeps members as they
// were first inserted. Values are written unchecked.
OrderedJson settings_to_json(const Settings& settings) {
  OrderedJson object = OrderedJson::object();
  object["keep_apps_updated"] = settings.keep_apps_updated;
  object["channel"] = settings.channel;
  object["install_location"] = settings.install_location;
  object["start_at_login"] = settings.start_at_login;
  object["theme"] = settings.theme;
  return object;
}

}  // namespace quillbeat
