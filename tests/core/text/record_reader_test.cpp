// The strict-record reader on its own: the order in which it meets faults, the members it refuses or
// skips, and how it shows a member name that came from the document.
#include "core/text/record_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

// What a record of three members was read into.
struct Read {
  // The members have different types, so an error text such as "expected a boolean" also tells
  // which member was met first.
  std::string zeta;
  bool alpha = false;
  std::optional<std::string> note;

  // Comparing two std::expected<Read, std::string> values needs equality on Read; the tests rely
  // on it to check the record and the error in one step.
  bool operator==(const Read&) const = default;
};

std::expected<Read, std::string> read(const std::string& text, const RecordRules& rules = {}) {
  Read into;
  // The table's order differs from the names' order on purpose: faults come in name order, missing
  // members in table order.
  const std::array<RecordMember, 3> members = {{
      {"zeta", Presence::required, read_into(into.zeta)},
      {"alpha", Presence::required, read_into(into.alpha)},
      {"note", Presence::optional, read_into(into.note)},
  }};
  // The table entries were bound to the members of the local record, so a successful read fills it
  // in place. On a fault the error is returned and whatever was already filled in is dropped with
  // the local.
  const RecordRead result = read_record(Json::parse(text), members, rules);
  if (!result) return std::unexpected(result.error());
  return into;
}

// The tail of each unknown-member message. It lists the names in table order, not sorted, so it
// also pins the order of the table.
const std::string kExpected = ", expected one of `zeta`, `alpha`, `note`";

TEST(RecordReader, MeetsFaultsInNameOrderAndReportsMissingMembersLastInTableOrder) {
  struct Case {
    std::string name;
    std::string text;
    std::expected<Read, std::string> expected;
  };
  // The cut rows turn on 64 bytes. A name of 70 is cut to 64 and gets an ellipsis. With 63 letters
  // followed by a two-byte character, byte 64 would be half of that character, so the cut moves
  // back to 63. Upper case sorts first, so Zeta is reported as unknown before the absence of zeta
  // is noticed.
  const std::vector<Case> cases = {
      {"all there", R"({"zeta":"z","alpha":true,"note":"n"})", Read{"z", true, "n"}},
      {"the optional one absent", R"({"zeta":"z","alpha":false})", Read{"z", false, std::nullopt}},
      {"the optional one null", R"({"zeta":"z","alpha":false,"note":null})", Read{"z", false, std::nullopt}},
      {"the optional one of another type", R"({"zeta":"z","alpha":false,"note":5})",
       std::unexpected("invalid type: integer `5`, expected a string or null")},
      {"not an object", "[1]", std::unexpected("invalid type: a sequence, expected a map")},
      {"nothing at all", "{}", std::unexpected("missing field `zeta`")},
      {"missing ones in table order", R"({"note":"n"})", std::unexpected("missing field `zeta`")},
      {"a present fault before a missing member", R"({"alpha":1})",
       std::unexpected("invalid type: integer `1`, expected a boolean")},
      {"the first fault by name, not by table", R"({"zeta":5,"alpha":"x"})",
       std::unexpected("invalid type: string \"x\", expected a boolean")},
      {"an unknown member", R"({"zeta":"z","alpha":true,"extra":1})",
       std::unexpected("unknown field `extra`" + kExpected)},
      {"an unknown member before a fault", R"({"aaa":1,"alpha":5})",
       std::unexpected("unknown field `aaa`" + kExpected)},
      {"a fault before an unknown member", R"({"alpha":5,"zzz":1})",
       std::unexpected("invalid type: integer `5`, expected a boolean")},
      {"names compared whole", R"({"zeta,alpha":1})", std::unexpected("unknown field `zeta,alpha`" + kExpected)},
      {"names compared by case", R"({"Zeta":"z","alpha":true})", std::unexpected("unknown field `Zeta`" + kExpected)},
      {"control characters in a name", R"({"a\u0001b\u007fc\u001f":1})",
       std::unexpected("unknown field `a\\u0001b\\u007fc\\u001f`" + kExpected)},
      {"a name of 64 bytes whole", "{\"" + std::string(64, 'x') + "\":1}",
       std::unexpected("unknown field `" + std::string(64, 'x') + "`" + kExpected)},
      {"a longer name cut at 64 bytes", "{\"" + std::string(70, 'x') + "\":1}",
       std::unexpected("unknown field `" + std::string(64, 'x') + "\xE2\x80\xA6`" + kExpected)},
      {"a cut that would split a character", "{\"" + std::string(63, 'x') + "\xC3\xA9yz\":1}",
       std::unexpected("unknown field `" + std::string(63, 'x') + "\xE2\x80\xA6`" + kExpected)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One comparison covers both outcomes: a record where an error was expected fails, and so does
    // an error with different wording.
    EXPECT_EQ(read(c.text), c.expected);
  }
}

TEST(RecordReader, RulesNameTheRecordAndMaySkipOtherMembers) {
  // The record name replaces "a map" in the message for a value that is not an object, and
  // ignoring other members replaces the unknown-field fault. The remaining checks must behave as
  // under the default rules.
  const RecordRules lenient{.record = "struct Thing", .others = OtherMembers::ignored};
  EXPECT_EQ(read("5", lenient), std::unexpected("invalid type: integer `5`, expected struct Thing"));
  EXPECT_EQ(read(R"({"zeta":"z","alpha":true,"extra":{"deep":[1]}})", lenient), (Read{"z", true, std::nullopt}));
  // Skipping extra must not count towards the required members: alpha is still reported as
  // missing.
  EXPECT_EQ(read(R"({"zeta":"z","extra":1})", lenient), std::unexpected("missing field `alpha`"));
  // The unknown member lies between the two known ones in name order, so the reader has to pass
  // over it and go on to find the fault in zeta.
  EXPECT_EQ(read(R"({"alpha":true,"extra":1,"zeta":7})", lenient),
            std::unexpected("invalid type: integer `7`, expected a string"));
}

}  // namespace
}  // namespace quillbeat
