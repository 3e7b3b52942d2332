#include "core/catalogue/details.h"

#include "support/catalogue_fixture.h"
#include "support/json_change.h"

#include <gtest/gtest.h>

namespace quillbeat {
namespace {

const std::string kInvalid(kDetailsInvalidMessage);
const std::string kNotPlain = "An address in the signed list is not a plain https address. Refused.";

using testing::drop;
using testing::JsonChange;
using testing::keep;
using testing::set;

Json good_details() {
  return Json::parse(R"({"format_version":1,"app_id":"vantor","version":"3.1 beta","released":"2024-01-05",
      "notes":["One","Two"],"needs":"macOS 13","platforms":["macOS"],
      "site":"https://vantor.app/","support":null})");
}

struct DetailsCase {
  std::string name;
  JsonChange change;    // what differs from the good details
  std::string message;  // "" when the details are accepted
};

TEST(ReadDetails, ChecksEveryMemberWithItsRule) {
  const std::string note240(240, 'n');
  std::string wide240;
  for (int i = 0; i < 240; ++i) wide240 += "\xC3\xA9";  // é, two bytes each
  const DetailsCase cases[] = {
      {"all good", keep(), ""},
      {"unknown member even null", set("/comment", nullptr), kInvalid},
      {"format_version 2", set("/format_version", 2), kInvalid},
      {"format_version 1.0", set("/format_version", 1.0), kInvalid},
      {"format_version missing", drop("/format_version"), kInvalid},
      {"another tool's id", set("/app_id", "mellic"), kInvalid},
      {"id in other case", set("/app_id", "Vantor"), kInvalid},
      {"released of nine characters", set("/released", "2024-1-05"), kInvalid},
      {"released with slashes", set("/released", "2024/01/05"), kInvalid},
      {"released with a letter", set("/released", "2024-01-5x"), kInvalid},
      {"released without calendar check", set("/released", "2024-13-45"), ""},
      {"released of ten wide characters", set("/released", "2024-01-0\xC3\xA9"), kInvalid},
      {"version of 40 characters", set("/version", std::string(40, 'v')), ""},
      {"version of 41 characters", set("/version", std::string(41, 'v')), kInvalid},
      {"version empty", set("/version", ""), kInvalid},
      {"notes empty", set("/notes", Json::array()), kInvalid},
      {"twenty notes", set("/notes", Json(std::vector<std::string>(20, "n"))), ""},
      {"twenty-one notes", set("/notes", Json(std::vector<std::string>(21, "n"))), kInvalid},
      {"a note of 240 characters", set("/notes", Json::array({note240})), ""},
      {"a note of 241 characters", set("/notes", Json::array({note240 + "n"})), kInvalid},
      {"a note of 240 two-byte characters", set("/notes", Json::array({wide240})), ""},
      {"a note with a tab", set("/notes", Json::array({"a\tb"})), kInvalid},
      {"a note with a line break", set("/notes", Json::array({"a\nb"})), kInvalid},
      {"a note with DEL", set("/notes", Json::array({"a\x7f"})), kInvalid},
      {"a note with U+0085", set("/notes", Json::array({"a\xC2\x85"})), kInvalid},
      {"a note with U+00A0", set("/notes", Json::array({"a\xC2\xA0"})), ""},
      {"a note that is a number", set("/notes", Json::array({5})), kInvalid},
      {"needs of 121 characters", set("/needs", std::string(121, 'x')), kInvalid},
      {"needs missing", drop("/needs"), kInvalid},
      {"six platforms", set("/platforms", Json(std::vector<std::string>(6, "p"))), ""},
      {"seven platforms", set("/platforms", Json(std::vector<std::string>(7, "p"))), kInvalid},
      {"a platform of 61 characters", set("/platforms", Json::array({std::string(61, 'p')})), kInvalid},
      {"site absent", drop("/site"), ""},
      {"site empty", set("/site", ""), kNotPlain},
      {"site over http", set("/site", "http://vantor.app/"), kNotPlain},
      {"site a number", set("/site", 5), kInvalid},
      {"support with a query", set("/support", "https://vantor.app/?q"), kNotPlain},
  };
  for (const auto& [name, change, message] : cases) {
    const Json payload = testing::changed(good_details(), change);
    const auto details = read_details(payload, "vantor");
    if (message.empty()) {
      EXPECT_TRUE(details) << name << ": " << details.error();
    } else {
      ASSERT_FALSE(details) << name;
      EXPECT_EQ(details.error(), message) << name;
    }
  }
}

// The member the maker's tools name for refused details, with read_details's message, and for a member
// the details do not take, the ones they do.
TEST(ReadDetails, AtFaultNamesTheMember) {
  const std::string members =
      "`format_version`, `app_id`, `version`, `released`, `notes`, `needs`, `platforms`, `site`, `support`";
  const struct {
    std::string name;
    JsonChange change;
    std::string message;
    std::string member;
    std::string allowed = {};
  } cases[] = {
      {"another tool's id", set("/app_id", "mellic"), kInvalid, "app_id"},
      {"a date of another form", set("/released", "5 Jan 2024"), kInvalid, "released"},
      {"no notes", set("/notes", Json::array()), kInvalid, "notes"},
      {"missing needs", drop("/needs"), kInvalid, "needs"},
      {"an unknown member", set("/comment", "x"), kInvalid, "comment", members},
      {"a misspelt member", set("/sitee", "https://vantor.app/"), kInvalid, "sitee", members},
      {"a site that is not plain https", set("/site", "http://vantor.app/"), kNotPlain, "site"},
      {"a support address that is not plain https", set("/support", "https://vantor.app/?q"), kNotPlain, "support"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json payload = testing::changed(good_details(), c.change);
    const auto read = read_details_at_fault(payload, "vantor");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_EQ(read_details(payload, "vantor").error(), c.message);
    EXPECT_EQ(read.error().element, std::nullopt);
    EXPECT_EQ(read.error().member, c.member);
    EXPECT_EQ(read.error().allowed, c.allowed);
  }
}

TEST(ReadDetails, GivesTheRecordWithAbsentAddressesAsNull) {
  const Json payload = testing::changed(good_details(), drop("/site"));
  const auto details = read_details(payload, "vantor");
  ASSERT_TRUE(details) << details.error();
  EXPECT_EQ(to_json(*details).dump(),
            R"({"version":"3.1 beta","released":"2024-01-05","notes":["One","Two"],"needs":"macOS 13",)"
            R"("platforms":["macOS"],"site":null,"support":null})");
}

TEST(GetDetails, ReadsTheListAfreshAndRefusesWhatIsNotProperlySigned) {
  testing::CatalogueFixture catalogue;
  catalogue.add_tool("vantor");
  catalogue.add_tool("mellic").entry.erase("info_url");
  catalogue.add_tool("orlend").entry["enabled"] = false;
  catalogue.add_tool("pasquen");
  catalogue.add_tool("torvish");
  catalogue.add_tool("quenby");
  catalogue.tool("quenby").manifest["format_version"] = 2;  // refused manifest: details still shown
  catalogue.publish();
  // pasquen's details signed with the tool's own key; torvish's carry a bad signature.
  catalogue.server.serve("/details/pasquen.json",
                         catalogue.tool("pasquen").key->envelope(catalogue.tool("pasquen").details));
  std::string forged = catalogue.list_key.envelope(catalogue.tool("torvish").details);
  forged.replace(forged.find("Faster"), 6, "Slower");
  catalogue.server.serve("/details/torvish.json", forged);

  const JobContext context = catalogue.context();
  const auto details = [&](const std::string& id) { return get_details(id, Settings{}, context); };
  EXPECT_TRUE(details("vantor"));
  EXPECT_TRUE(details("quenby"));
  EXPECT_EQ(details("mellic").error(), "This tool has no more details yet.");
  EXPECT_EQ(details("orlend").error(), "Not in the signed list.");
  EXPECT_EQ(details("Vantor").error(), "Not in the signed list.");
  EXPECT_EQ(details("pasquen").error(), kDetailsRefusedMessage);
  EXPECT_EQ(details("torvish").error(), kDetailsRefusedMessage);

  Settings early;
  early.channel = Channel::early;
  const auto unserved = get_details("vantor", early, context);
  ASSERT_FALSE(unserved) << "the early list is not served";
  EXPECT_NE(unserved.error().find("127.0.0.1"), std::string::npos) << "the fetcher's message names the host";
}

TEST(GetDetails, WithoutAConnectionAnswersTheNotConnectedMessage) {
  EXPECT_EQ(get_details("vantor", Settings{}, testing::unconnected_context()).error(),
            "This build is not connected to a catalogue yet, so it cannot list apps.");
}

}  // namespace
}  // namespace quillbeat
