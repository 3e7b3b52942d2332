// The settings record: read from JSON like a strict reader, written back in the record's order, and
// checked against the words each setting allows.
#include "core/settings.h"

#include <gtest/gtest.h>

#include <expected>
#include <ostream>
#include <string>
#include <vector>

namespace quillbeat {

// GoogleTest looks PrintTo up by the argument's namespace, so this stands in quillbeat itself and
// outside the unnamed namespace, where that lookup would miss it. A failed comparison then shows
// the record as JSON.
void PrintTo(const Settings& settings, std::ostream* out) { *out << settings_to_json(settings).dump(); }

namespace {

// The last two members differ from what a reader fills in when they are absent (false and
// "system"), so a writer or reader that dropped either would fail the round trip below.
const Settings kEverythingSet{true, "early", "user", true, "dark"};

TEST(SettingsFromJson, NamesTheFirstFaultLikeAReader) {
  struct Case {
    Json value;
    std::expected<Settings, std::string> expected;
  };
  // A wrong type in a present member wins over a missing one: the row with only "yes" for
  // keep_apps_updated reports the type, not the absent channel. Absent start_at_login and theme
  // become false and "system", but a null there is a fault, not an absence.
  const std::vector<Case> cases = {
      {Json(5), std::unexpected("invalid type: integer `5`, expected struct Settings")},
      {Json(nullptr), std::unexpected("invalid type: null, expected struct Settings")},
      {Json("stable"), std::unexpected("invalid type: string \"stable\", expected struct Settings")},
      {Json::object(), std::unexpected("missing field `keep_apps_updated`")},
      {Json{{"keep_apps_updated", false}}, std::unexpected("missing field `channel`")},
      {Json{{"keep_apps_updated", false}, {"channel", "stable"}}, std::unexpected("missing field `install_location`")},
      {Json{{"keep_apps_updated", nullptr}, {"channel", "stable"}, {"install_location", "user"}},
       std::unexpected("invalid type: null, expected a boolean")},
      {Json{{"keep_apps_updated", true}, {"channel", 5}, {"install_location", "user"}},
       std::unexpected("invalid type: integer `5`, expected a string")},
      {Json{{"keep_apps_updated", true}, {"channel", "stable"}, {"install_location", "user"}, {"theme", nullptr}},
       std::unexpected("invalid type: null, expected a string")},
      {Json{{"keep_apps_updated", true}, {"channel", "stable"}, {"install_location", "user"}, {"start_at_login", "no"}},
       std::unexpected("invalid type: string \"no\", expected a boolean")},
      {Json{{"keep_apps_updated", "yes"}}, std::unexpected("invalid type: string \"yes\", expected a boolean")},
      // Values are not checked here, and members of other names are dropped.
      {Json{{"keep_apps_updated", true}, {"channel", "Beta"}, {"install_location", "user"}, {"extra", nullptr}},
       Settings{true, "Beta", "user", false, "system"}},
      {Json{{"keep_apps_updated", false},
            {"channel", "early"},
            {"install_location", "system"},
            {"start_at_login", true},
            {"theme", "light"}},
       Settings{false, "early", "system", true, "light"}},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(settings_from_json(value), expected);
  }
}

TEST(SettingsToJson, KeepsTheRecordsOrderAndRoundTrips) {
  // The text is compared rather than the parsed value, because objects parsed into Json no longer
  // show the order in which their members were written.
  const OrderedJson written = settings_to_json(kEverythingSet);
  EXPECT_EQ(written.dump(),
            R"({"keep_apps_updated":true,"channel":"early","install_location":"user","start_at_login":true,)"
            R"("theme":"dark"})");
  // Going through text and Json rather than handing over the ordered value shows that the reader
  // finds members by name, whatever order they are held in.
  EXPECT_EQ(settings_from_json(Json::parse(written.dump())), kEverythingSet);
}

TEST(SettingsValid, AcceptsOnlyTheListedWordsByteForByte) {
  struct Case {
    Settings settings;
    bool valid;
  };
  // Each refused row changes a single word of the first row, so a failure points at one setting.
  // The explicit length 5 keeps the NUL byte in the last row; without it the string would end at
  // "dark", which is an allowed word.
  const std::vector<Case> cases = {
      {{false, "stable", "system", false, "system"}, true},
      {{true, "early", "user", true, "light"}, true},
      {{true, "early", "user", true, "dark"}, true},
      {{false, "beta", "system", false, "system"}, false},
      {{false, "Stable", "system", false, "system"}, false},
      {{false, "stable ", "system", false, "system"}, false},
      {{false, "stable", "", false, "system"}, false},
      {{false, "stable", "USER", false, "system"}, false},
      {{false, "stable", "system", false, "Dark"}, false},
      {{false, "stable", "system", false, "dark\n"}, false},
      {{false, "stable", "system", false, std::string("dark\0", 5)}, false},
  };
  for (const auto& [settings, valid] : cases) {
    // The dump escapes control characters, so a trailing line break or NUL byte stays visible in
    // the failure message.
    SCOPED_TRACE(settings_to_json(settings).dump());
    EXPECT_EQ(settings_valid(settings), valid);
  }
}

}  // namespace
}  // namespace quillbeat
