// The person's five preferences as a record, its value check and its JSON forms.
// Pure; safe from any number of threads. Reading and writing settings.json is the settings store's.
#pragma once

#include "core/json.h"

#include <expected>
#include <string>

namespace quillbeat {

struct Settings {
  bool keep_apps_updated = false;
  std::string channel = "stable";           // "stable" or "early"
  std::string install_location = "system";  // "system" or "user"
  bool start_at_login = false;
  std::string theme = "system";  // "system", "light" or "dark"

  bool operator==(const Settings&) const = default;
};

// channel, install_location and theme each hold one of their allowed values, compared byte for byte.
[[nodiscard]] bool settings_valid(const Settings& settings);

// Reads a record from an already parsed JSON value: an object; keep_apps_updated, channel and
// install_location required; start_at_login (default false) and theme (default "system") optional;
// each present member of its type, null refused; other members ignored. The message is the reader's
// description of the first fault, e.g. "missing field `channel`" or "invalid type: null, expected a
// boolean". Values are not checked here (settings_valid does that).
[[nodiscard]] std::expected<Settings, std::string> settings_from_json(const Json& value);

// The record as an object with the five members in the order of the record.
[[nodiscard]] OrderedJson settings_to_json(const Settings& settings);

}  // namespace quillbeat
