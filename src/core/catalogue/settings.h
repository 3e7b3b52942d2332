// The person's five preferences as a record and its JSON forms, where the words of channel, install
// location and theme are read and written. Pure; safe from any number of threads. Reading and writing
// settings.json is the settings store's.
#pragma once

#include "core/text/json.h"
#include "core/text/words.h"

#include <expected>
#include <string>
#include <string_view>

namespace quillbeat {

// The answer when a record names a word outside its set.
inline constexpr std::string_view kInvalidSettingsMessage = "Invalid settings.";

struct Settings {
  bool keep_apps_updated = false;
  Channel channel = Channel::stable;
  InstallLocation install_location = InstallLocation::system;
  bool start_at_login = false;
  Theme theme = Theme::system;

  bool operator==(const Settings&) const = default;
};

enum class SettingsFaultKind {
  unreadable,     // not an object, a required member missing, a member of the wrong type or null
  invalid_value,  // read whole, but a word lies outside its set
};

struct SettingsFault {
  SettingsFaultKind kind = SettingsFaultKind::unreadable;
  // The reader's description of the first fault ("missing field `channel`", "invalid type: null,
  // expected a boolean"), or kInvalidSettingsMessage for an invalid value.
  std::string message;

  bool operator==(const SettingsFault&) const = default;
};

// Reads a record from an already parsed JSON value: an object; keep_apps_updated, channel and
// install_location required; start_at_login (default false) and theme (default "system") optional;
// each present member of its type, null refused; other members ignored. Only a record read whole has
// its words looked at: channel "stable" or "early", install_location "system" or "user", theme
// "system", "light" or "dark", each compared byte for byte.
[[nodiscard]] std::expected<Settings, SettingsFault> settings_from_json(const Json& value);

// The record as an object with the five members in the order of the record.
[[nodiscard]] OrderedJson settings_to_json(const Settings& settings);

}  // namespace quillbeat
