/*
 * Converts preferences between JSON and the Settings record in two stages. The record reader first
 * fills the booleans directly and collects the three choices as plain text; only then are those
 * texts turned into enum values. The stage that fails decides the fault kind, and the half-filled
 * record is dropped with it.
 */
#include "core/catalogue/settings.h"

#include "core/text/record_reader.h"

#include <array>
#include <optional>

namespace quillbeat {

std::expected<Settings, SettingsFault> settings_from_json(const Json& value) {
  // The words are read as text first: a record whose form is wrong is unreadable whatever its words say.
  Settings settings;
  std::string channel;
  std::string install_location;
  // Starts as the default's word, so a record without a theme passes the same word check below as
  // one that names it: absent stays "system" and becomes Theme::system.
  std::string theme(to_word(settings.theme));
  using enum Presence;
  const std::array<RecordMember, 5> members = {{
      {"keep_apps_updated", required, read_into(settings.keep_apps_updated)},
      {"channel", required, read_into(channel)},
      {"install_location", required, read_into(install_location)},
      {"start_at_login", optional, read_into(settings.start_at_login)},
      {"theme", optional, read_into(theme)},
  }};
  if (RecordRead read = read_record(value, members, {.record = "struct Settings", .others = OtherMembers::ignored});
      !read) {
    return std::unexpected(SettingsFault{SettingsFaultKind::unreadable, std::move(read.error())});
  }

  const std::optional<Channel> channel_value = from_word<Channel>(channel);
  const std::optional<InstallLocation> location_value = from_word<InstallLocation>(install_location);
  const std::optional<Theme> theme_value = from_word<Theme>(theme);
  // One fixed message covers all three words, so the caller does not learn which one was wrong.
  if (!channel_value || !location_value || !theme_value) {
    return std::unexpected(SettingsFault{SettingsFaultKind::invalid_value, std::string(kInvalidSettingsMessage)});
  }
  settings.channel = *channel_value;
  settings.install_location = *location_value;
  settings.theme = *theme_value;
  return settings;
}

OrderedJson settings_to_json(const Settings& settings) {
  // The ordered object keeps members as inserted, so the order of these assignments is the order
  // of the output.
  OrderedJson object = OrderedJson::object();
  object["keep_apps_updated"] = settings.keep_apps_updated;
  object["channel"] = to_word(settings.channel);
  object["install_location"] = to_word(settings.install_location);
  object["start_at_login"] = settings.start_at_login;
  object["theme"] = to_word(settings.theme);
  return object;
}

}  // namespace quillbeat
