// The settings record: read from JSON like a strict reader, written back in the record's order, and
// checked against the words each setting allows.
#include "core/catalogue/settings.h"

#include <gtest/gtest.h>

#include <expected>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quillbeat {

// GoogleTest finds this through the namespace of its argument, so it has to stay in quillbeat and
// outside the unnamed namespace below; moved in there, it would no longer be found and a Settings
// would not print as JSON.
void PrintTo(const Settings& settings, std::ostream* out) { *out << settings_to_json(settings).dump(); }

namespace {

// The last two values differ from what a record without those members reads as (false and system),
// so a round trip that lost either one would not compare equal.
const Settings kEverythingSet{true, Channel::early, InstallLocation::user, true, Theme::dark};

std::unexpected<SettingsFault> unreadable(std::string detail) {
  return std::unexpected(SettingsFault{SettingsFaultKind::unreadable, std::move(detail)});
}

// One fault serves for a wrong word in any setting: the message does not say which member held it.
const std::unexpected<SettingsFault> kInvalidValue{
    SettingsFault{SettingsFaultKind::invalid_value, "Invalid settings."}};

// The rows fix which fault wins. A wrong type is told before a missing member: `keep_apps_updated`
// as "yes" on its own gives the boolean fault, not the missing `channel`. A wrong type also comes
// before a wrong word: channel "Beta" with theme 5 gives the fault of the 5.
TEST(SettingsFromJson, NamesTheFirstFaultLikeAReader) {
  struct Case {
    Json value;
    std::expected<Settings, SettingsFault> expected;
  };
  // Only the first three members are required. Without `start_at_login` and `theme` the record
  // reads as false and system, but a null in `theme` is still a fault, so absent and null are not
  // the same.
  const std::vector<Case> cases = {
      {Json(5), unreadable("invalid type: integer `5`, expected struct Settings")},
      {Json(nullptr), unreadable("invalid type: null, expected struct Settings")},
      {Json("stable"), unreadable("invalid type: string \"stable\", expected struct Settings")},
      {Json::object(), unreadable("missing field `keep_apps_updated`")},
      {Json{{"keep_apps_updated", false}}, unreadable("missing field `channel`")},
      {Json{{"keep_apps_updated", false}, {"channel", "stable"}}, unreadable("missing field `install_location`")},
      {Json{{"keep_apps_updated", nullptr}, {"channel", "stable"}, {"install_location", "user"}},
       unreadable("invalid type: null, expected a boolean")},
      {Json{{"keep_apps_updated", true}, {"channel", 5}, {"install_location", "user"}},
       unreadable("invalid type: integer `5`, expected a string")},
      {Json{{"keep_apps_updated", true}, {"channel", "stable"}, {"install_location", "user"}, {"theme", nullptr}},
       unreadable("invalid type: null, expected a string")},
      {Json{{"keep_apps_updated", true}, {"channel", "stable"}, {"install_location", "user"}, {"start_at_login", "no"}},
       unreadable("invalid type: string \"no\", expected a boolean")},
      {Json{{"keep_apps_updated", "yes"}}, unreadable("invalid type: string \"yes\", expected a boolean")},
      // Members of other names are dropped; the words are looked at only in a record read whole.
      {Json{{"keep_apps_updated", true}, {"channel", "Beta"}, {"install_location", "user"}, {"extra", nullptr}},
       kInvalidValue},
      {Json{{"keep_apps_updated", true}, {"channel", "Beta"}, {"install_location", "user"}, {"theme", 5}},
       unreadable("invalid type: integer `5`, expected a string")},
      {Json{{"keep_apps_updated", true}, {"channel", "early"}, {"install_location", "user"}, {"extra", nullptr}},
       Settings{true, Channel::early, InstallLocation::user, false, Theme::system}},
      {Json{{"keep_apps_updated", false},
            {"channel", "early"},
            {"install_location", "system"},
            {"start_at_login", true},
            {"theme", "light"}},
       Settings{false, Channel::early, InstallLocation::system, true, Theme::light}},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(settings_from_json(value), expected);
  }
}

TEST(SettingsToJson, KeepsTheRecordsOrderAndRoundTrips) {
  // The text is compared, not the parsed value, because the order of the members is part of what
  // is promised here.
  const OrderedJson written = settings_to_json(kEverythingSet);
  EXPECT_EQ(written.dump(),
            R"({"keep_apps_updated":true,"channel":"early","install_location":"user","start_at_login":true,)"
            R"("theme":"dark"})");
  EXPECT_EQ(settings_from_json(Json::parse(written.dump())), kEverythingSet);
}

// Each refused row has one wrong word beside two allowed ones, so the refusal can come from that
// word alone.
TEST(SettingsFromJson, AcceptsOnlyTheListedWordsByteForByte) {
  struct Case {
    std::string channel;
    std::string install_location;
    std::string theme;
    bool valid;
  };
  // The last row needs the explicit length of 5: built from the bare literal, the string would end
  // at the zero byte and become the allowed word "dark".
  const std::vector<Case> cases = {
      {"stable", "system", "system", true},
      {"early", "user", "light", true},
      {"early", "user", "dark", true},
      {"beta", "system", "system", false},
      {"Stable", "system", "system", false},
      {"stable ", "system", "system", false},
      {"stable", "", "system", false},
      {"stable", "USER", "system", false},
      {"stable", "system", "Dark", false},
      {"stable", "system", "dark\n", false},
      {"stable", "system", std::string("dark\0", 5), false},
  };
  for (const auto& [channel, install_location, theme, valid] : cases) {
    // All five members are given, because the record written back holds all five; one left out
    // here would come back with its default and the comparison below would fail.
    const Json record = {{"keep_apps_updated", false},
                         {"channel", channel},
                         {"install_location", install_location},
                         {"start_at_login", false},
                         {"theme", theme}};
    SCOPED_TRACE(record.dump());
    const auto settings = settings_from_json(record);
    EXPECT_EQ(settings.has_value(), valid);
    if (valid) {
      // Parsing the dump turns the ordered value into a Json, the type of `record`, so like is
      // compared with like.
      EXPECT_EQ(Json::parse(settings_to_json(*settings).dump()), record) << "the words read back as written";
    } else {
      EXPECT_EQ(settings, kInvalidValue);
    }
  }
}

}  // namespace
}  // namespace quillbeat
