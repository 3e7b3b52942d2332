/*
 * Checks how a signed list's JSON payload becomes a Catalogue or a refusal. The payloads are built
 * from small parts: app gives one good entry with a change made to it, list wraps entries in a
 * payload, and read parses that text and passes it to read_catalogue. Starting from a good entry
 * means that a case with one change meets one rule, while a case with two shows which rule comes
 * first. The tables pin down that order as well as the exact messages, the place of the fault and
 * the last accepted value of each limit.
 */
#include "core/catalogue/catalogue.h"

#include "core/text/base64.h"
#include "core/text/json.h"
#include "core/trust/ed25519.h"
#include "support/json_change.h"
#include "support/signing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

// The messages are written out here instead of being taken from the code under test, so a changed
// wording fails a case. This one stops at its open parenthesis: each form case adds the reason and
// the closing `).`.
const std::string kFormat = "The signed list has an unsupported format (";
const std::string kVersion = "The signed list has an unsupported format version.";
const std::string kExcluded = "Zephram is not part of this list.";
const std::string kRepeat = "The signed list repeats an app.";
const std::string kRepeatBundle = "The signed list repeats an app bundle name.";
const std::string kEntry = "The signed list has an invalid app entry.";
const std::string kBundle = "The signed list has an invalid app bundle name.";
const std::string kAddress = "An address in the signed list is not a plain https address. Refused.";
const std::string kKey = "The signed list has an invalid app key.";
// The order matters twice: the refusal of an unknown member lists the names this way, and missing
// members are reported this way. With `enabled` and `id` both gone, `id` is the one named.
const std::string kEntryNames =
    "`id`, `name`, `summary`, `package_prefix`, `bundle_name`, `manifest_url`, `public_key`, `enabled`, `info_url`";
// The range belongs to the form, not to the version check: 4294967295 passes the form and is
// refused as a version, while 4294967296 is already refused by the form.
const std::string kVersionWanted = "expected an integer from 0 to 4294967295";

using testing::all;
using testing::drop;
using testing::JsonChange;
using testing::keep;
using testing::set;

// The key is made on the first call and lives until the program ends, so the entries of a run
// carry one and the same key and a test can compare a read entry with it.
const std::string& real_key() {
  static const testing::SigningKey key;
  return key.public_key();
}

// Base64 of 32 bytes that are not a point of the curve, found and checked here rather than trusted.
std::string non_point_key() {
  // An encoded Ed25519 point is its y coordinate, lowest byte first, so changing bytes[0] alone
  // tries the small values of y. The search starts at 2 because 0 and 1 both belong to points of
  // the curve.
  std::array<std::uint8_t, 32> bytes{};
  for (int y = 2; y < 256; ++y) {
    bytes[0] = static_cast<std::uint8_t>(y);
    if (!is_ed25519_point(bytes)) return encode_base64(bytes);
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so something must still
  // be returned.
  ADD_FAILURE() << "no small non-point found";
  return "";
}

// Repeats whole characters of several bytes, which std::string's count and char constructor cannot
// do. Thirty-one times a two-byte character gives 62 bytes, past the 60 a name may have; thirty
// times gives exactly 60.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The result is well-formed Base64 whatever the size, so a key of 31 or 33 bytes is refused for
// its length and not for its text.
std::string key_of_size(std::size_t size) { return encode_base64(std::vector<std::uint8_t>(size, 7)); }

// One entry as JSON text: a good entry for `id` with `change` made to it.
std::string app(const std::string& id, const JsonChange& change = keep()) {
  // The id is worked into the bundle name too, so entries with clearly different ids meet neither
  // repeat rule. Ids that differ only in letter case do need a bundle name of their own: `Tool
  // quill.app` and `Tool Quill.app` count as the same one.
  const Json entry = {
      {"id", id},
      {"name", "Tool " + id},
      {"summary", "Does one thing well."},
      {"package_prefix", id},
      {"bundle_name", "Tool " + id + ".app"},
      {"manifest_url", "https://downloads.example.com/" + id + "/manifest.json"},
      {"public_key", real_key()},
      {"enabled", true},
      {"info_url", "https://downloads.example.com/" + id + "/details.json"},
  };
  // The change is made to the finished entry, so it can replace a member, add an unknown one or
  // drop one.
  return canonical_json(testing::changed(entry, change));
}

// The payload text of a list for channel "stable" holding `entries` (JSON texts).
std::string list(const std::vector<std::string>& entries, const std::string& version = "1") {
  std::string apps;
  // The comma goes before each entry but the first, and an empty list leaves `"apps":[]`.
  for (const std::string& entry : entries) apps += (apps.empty() ? "" : ",") + entry;
  // The version is put in as raw JSON text, not as a number, so a case can send `1.0`, `1e0`, a
  // quoted `"1"` or an integer too large for 64 bits exactly as written.
  return R"({"format_version":)" + version + R"(,"channel":"stable","apps":[)" + apps + "]}";
}

// A payload that does not parse is a mistake in the case itself. It is reported as a failure of
// its own, and the error returned with it matches none of the wanted messages, so it cannot pass
// for a refusal under test.
std::expected<Catalogue, std::string> read(const std::string& payload_text, std::string_view channel = "stable") {
  const std::optional<Json> payload = parse_json_strict(payload_text);
  if (!payload) {
    ADD_FAILURE() << "the test payload is not JSON: " << payload_text;
    return std::unexpected("unreadable test payload");
  }
  return read_catalogue(*payload, channel);
}

// With two faults in a payload only the first check's message comes back, which fixes their order:
// the form of the whole payload, the version, the channel, and then the entries one by one. Within
// an entry come the excluded tool, a repeated id, a repeated bundle name, the entry's own members,
// the bundle name's form, the addresses and the key. A bad key in the first entry therefore wins
// over an excluded tool in the second.
TEST(ReadCatalogue, RefusesWithTheFirstFailingCheck) {
  struct Case {
    std::string name;
    std::string payload;
    std::string want;
  };
  // The suffix has to be `.app` in small letters, so this change breaks the bundle rule by itself.
  // It also serves as the later fault in two order cases, where a wrongly typed name in the next
  // entry or a wrong channel must be reported instead.
  const JsonChange bad_bundle = set("/bundle_name", "Tool.APP");
  // Members are read in name order, not text order, and missing ones are looked for after the
  // present ones are read. So `{"channel":5,"apps":[]}` is refused for the 5 and not for the
  // absent format_version, and an unknown `zzz` written first still loses to a bad `channel`.
  // Numbers are told apart by how they are written: 18446744073709551616 is shown as floating
  // point but stays an invalid value, like other integers out of range, while `4294967296.0` is an
  // invalid type.
  const std::vector<Case> cases = {
      // The form: the payload itself.
      {"payload an array", "[]", kFormat + "invalid type: a sequence, expected a map)."},
      {"payload a text", R"("list")", kFormat + "invalid type: string \"list\", expected a map)."},
      {"no format_version", R"({"channel":"stable","apps":[]})", kFormat + "missing field `format_version`)."},
      {"missing members reported in table order", R"({"format_version":1})", kFormat + "missing field `channel`)."},
      {"missing reported after present members are read", R"({"channel":5,"apps":[]})",
       kFormat + "invalid type: integer `5`, expected a string)."},
      {"unknown payload member", R"({"apps":[],"channel":"stable","comment":"hi","format_version":1})",
       kFormat + "unknown field `comment`, expected one of `format_version`, `channel`, `apps`)."},
      {"members read in name order: unknown name first", R"({"aaa":1,"apps":[],"channel":5,"format_version":1})",
       kFormat + "unknown field `aaa`, expected one of `format_version`, `channel`, `apps`)."},
      {"members read in name order: channel before a later unknown name",
       R"({"zzz":1,"apps":[],"channel":5,"format_version":1})",
       kFormat + "invalid type: integer `5`, expected a string)."},
      {"format_version written 1.0", list({}, "1.0"),
       kFormat + "invalid type: floating point `1.0`, " + kVersionWanted + ")."},
      {"format_version a text", list({}, R"("1")"), kFormat + "invalid type: string \"1\", " + kVersionWanted + ")."},
      {"format_version negative", list({}, "-1"), kFormat + "invalid value: integer `-1`, " + kVersionWanted + ")."},
      {"format_version beyond 32 bits", list({}, "4294967296"),
       kFormat + "invalid value: integer `4294967296`, " + kVersionWanted + ")."},
      {"format_version at the 64-bit top", list({}, "18446744073709551615"),
       kFormat + "invalid value: integer `18446744073709551615`, " + kVersionWanted + ")."},
      {"format_version one beyond 64 bits", list({}, "18446744073709551616"),
       kFormat + "invalid value: floating point `18446744073709551616.0`, " + kVersionWanted + ")."},
      {"format_version of thirty-one digits", list({}, "1" + std::string(30, '0')),
       kFormat + "invalid value: floating point `1e+30`, " + kVersionWanted + ")."},
      {"format_version below the 64-bit integers", list({}, "-9223372036854775809"),
       kFormat + "invalid value: floating point `-9223372036854775808.0`, " + kVersionWanted + ")."},
      {"format_version beyond 32 bits with a fraction", list({}, "4294967296.0"),
       kFormat + "invalid type: floating point `4294967296.0`, " + kVersionWanted + ")."},
      {"format_version 1e0", list({}, "1e0"), kFormat + "invalid type: floating point `1.0`, " + kVersionWanted + ")."},
      {"apps a map", R"({"format_version":1,"channel":"stable","apps":{}})",
       kFormat + "invalid type: a map, expected a sequence)."},
      {"apps null", R"({"format_version":1,"channel":"stable","apps":null})",
       kFormat + "invalid type: null, expected a sequence)."},
      // The form: the entries.
      {"entry a number", list({"1"}), kFormat + "invalid type: integer `1`, expected a map)."},
      {"entry with a comment member", list({app("a", set("/comment", "x"))}),
       kFormat + "unknown field `comment`, expected one of " + kEntryNames + ")."},
      {"entry member named in capitals", list({app("a", set("/ID", "a"))}),
       kFormat + "unknown field `ID`, expected one of " + kEntryNames + ")."},
      {"entry without summary", list({app("a", drop("/summary"))}), kFormat + "missing field `summary`)."},
      {"entry without enabled and id: table order", list({app("a", all({drop("/enabled"), drop("/id")}))}),
       kFormat + "missing field `id`)."},
      {"entry without info_url passes the form, fails later",
       list({app("a", all({set("/id", ""), drop("/info_url")}))}), kEntry},
      {"enabled a text", list({app("a", set("/enabled", "yes"))}),
       kFormat + "invalid type: string \"yes\", expected a boolean)."},
      {"enabled a number", list({app("a", set("/enabled", 1))}),
       kFormat + "invalid type: integer `1`, expected a boolean)."},
      {"name null", list({app("a", set("/name", nullptr))}), kFormat + "invalid type: null, expected a string)."},
      {"info_url a number", list({app("a", set("/info_url", 5))}),
       kFormat + "invalid type: integer `5`, expected a string or null)."},
      {"entry members read in name order", list({app("a", all({set("/bundle_name", 1), set("/summary", 2)}))}),
       kFormat + "invalid type: integer `1`, expected a string)."},
      {"every entry is read before any rule", list({app("a", bad_bundle), app("b", set("/name", Json::array()))}),
       kFormat + "invalid type: a sequence, expected a string)."},
      {"the form before the version", list({app("a", drop("/name"))}, "2"), kFormat + "missing field `name`)."},
      // Version and channel.
      {"format_version 2", list({}, "2"), kVersion},
      {"format_version 0", list({}, "0"), kVersion},
      {"format_version at the 32-bit top", list({}, "4294967295"), kVersion},
      {"the version before the channel", R"({"format_version":2,"channel":"early","apps":[]})", kVersion},
      {"channel in other letter case", R"({"format_version":1,"channel":"Stable","apps":[]})",
       "The signed list is for channel 'Stable', not 'stable'."},
      {"channel with a trailing space", R"({"format_version":1,"channel":"stable ","apps":[]})",
       "The signed list is for channel 'stable ', not 'stable'."},
      {"the channel before the entries",
       R"({"format_version":1,"channel":"early","apps":[)" + app("x", bad_bundle) + "]}",
       "The signed list is for channel 'early', not 'stable'."},
      // The excluded tool.
      {"ZEPHRAM in a summary, before the repeat check", list({app("a"), app("a", set("/summary", "Try ZEPHRAM!"))}),
       kExcluded},
      {"zephram as an id", list({app("zephram")}), kExcluded},
      {"mixed case in a bundle name", list({app("a", set("/bundle_name", "ZePhRaM.app"))}), kExcluded},
      {"in an address path", list({app("a", set("/manifest_url", "https://x.example/zephram/m.json"))}), kExcluded},
      {"in a disabled entry", list({app("a", all({set("/enabled", false), set("/name", "Zephram Pro")}))}), kExcluded},
      {"sent as a u escape", list({app("a", set("/summary", Json::parse(R"("zeph\u0072am")")))}), kExcluded},
      // Repeats.
      {"the same id twice", list({app("a"), app("b"), app("a")}), kRepeat},
      {"a repeat before the entry check", list({app("a"), app("a", set("/name", ""))}), kRepeat},
      {"the same bundle name twice", list({app("a"), app("b", set("/bundle_name", "Tool a.app"))}), kRepeatBundle},
      {"bundle names differing only in letter case", list({app("a"), app("b", set("/bundle_name", "TOOL A.app"))}),
       kRepeatBundle},
      {"a disabled entry's bundle name counts",
       list({app("a", set("/enabled", false)), app("b", set("/bundle_name", "tool A.app"))}), kRepeatBundle},
      {"ids differing in case with one bundle name",
       list({app("quill"), app("Quill", set("/bundle_name", "Tool quill.app"))}), kRepeatBundle},
      {"the id repeat before the bundle repeat", list({app("a"), app("a")}), kRepeat},
      {"a bundle repeat before the entry check",
       list({app("a"), app("b", all({set("/bundle_name", "Tool a.app"), set("/name", "")}))}), kRepeatBundle},
      {"a bundle repeat before the bundle name check", list({app("a"), app("b", set("/bundle_name", "Tool a.APP"))}),
       kRepeatBundle},
      // Entry members.
      {"empty id", list({app("")}), kEntry},
      {"id of 41 characters", list({app(std::string(41, 'x'))}), kEntry},
      {"id with an underscore", list({app("a_b")}), kEntry},
      {"id with a non-ASCII letter", list({app("caf\u00e9")}), kEntry},
      {"package_prefix with a dot", list({app("a", set("/package_prefix", "a.b"))}), kEntry},
      {"empty package_prefix", list({app("a", set("/package_prefix", ""))}), kEntry},
      {"empty name", list({app("a", set("/name", ""))}), kEntry},
      {"name of 61 bytes", list({app("a", set("/name", std::string(61, 'n')))}), kEntry},
      {"name of 31 two-byte characters", list({app("a", set("/name", repeat("\u00e9", 31)))}), kEntry},
      {"summary of 301 bytes", list({app("a", set("/summary", std::string(301, 's')))}), kEntry},
      {"the entry check before the bundle name", list({app("a", all({set("/name", ""), set("/bundle_name", ".app")}))}),
       kEntry},
      // Bundle names.
      {"bundle .app alone", list({app("a", set("/bundle_name", ".app"))}), kBundle},
      {"bundle suffix in capitals", list({app("a", bad_bundle)}), kBundle},
      {"bundle stem beginning with a dot", list({app("a", set("/bundle_name", ".Tool.app"))}), kBundle},
      {"bundle without the suffix", list({app("a", set("/bundle_name", "Tool"))}), kBundle},
      {"bundle with a slash", list({app("a", set("/bundle_name", "../Tool.app"))}), kBundle},
      {"bundle with a trailing space", list({app("a", set("/bundle_name", "Tool.app "))}), kBundle},
      {"bundle stem of 61 characters", list({app("a", set("/bundle_name", std::string(61, 'b') + ".app"))}), kBundle},
      {"a disabled entry with a bad bundle name",
       list({app("a"), app("b", all({set("/enabled", false), set("/bundle_name", "b")}))}), kBundle},
      {"the bundle name before the addresses",
       list({app("a", all({set("/bundle_name", "x"), set("/manifest_url", "http://x")}))}), kBundle},
      // Addresses.
      {"manifest over http", list({app("a", set("/manifest_url", "http://downloads.example.com/m.json"))}), kAddress},
      {"manifest with a query", list({app("a", set("/manifest_url", "https://downloads.example.com/m.json?v=1"))}),
       kAddress},
      {"manifest address of https:// alone", list({app("a", set("/manifest_url", "https://"))}), kAddress},
      {"info_url with a user part", list({app("a", set("/info_url", "https://me@downloads.example.com/d.json"))}),
       kAddress},
      {"info_url empty", list({app("a", set("/info_url", ""))}), kAddress},
      {"the addresses before the key",
       list({app("a", all({set("/info_url", "HTTPS://x.example/d"), set("/public_key", "x")}))}), kAddress},
      // Keys.
      {"key not Base64", list({app("a", set("/public_key", "not a key"))}), kKey},
      {"key of 31 bytes", list({app("a", set("/public_key", key_of_size(31)))}), kKey},
      {"key of 33 bytes", list({app("a", set("/public_key", key_of_size(33)))}), kKey},
      {"key with a trailing line break", list({app("a", set("/public_key", real_key() + "\n"))}), kKey},
      {"key with a URL-safe character", list({app("a", set("/public_key", "-" + real_key().substr(1)))}), kKey},
      {"entries are checked in list order", list({app("a", set("/public_key", "")), app("zephram")}), kKey},
  };
  for (const Case& c : cases) {
    // The channel argument keeps its default `stable`, so the channel cases vary the payload
    // instead.
    const auto got = read(c.payload);
    // `(accepted)` is no case's wanted text, so a payload let through by mistake fails with a
    // readable difference and without reading an error that does not exist.
    EXPECT_EQ(got ? "(accepted)" : got.error(), c.want) << c.name;
  }
}

// The maker's tools show where the first failing check found its fault; the message stays the one
// read_catalogue gives.
TEST(ReadCatalogue, AtFaultNamesTheEntryAndTheMember) {
  struct Case {
    std::string name;
    std::string payload;
    std::string want;
    // Position in `apps` counted from 0, or nullopt when the fault lies in the list's own members.
    std::optional<std::size_t> element;
    // Given as received, even when the id is itself the fault, as with `a b`. It is also given
    // when a member read earlier fails: `enabled` comes before `id` in name order, yet `a` is
    // wanted. It is empty when the entry is not a map and so has no id.
    std::string id;
    // Empty when the entry as a whole has the wrong type. For a missing member it is the absent
    // name, and for a repeat it is `id` or `bundle_name` of the later of the two entries.
    std::string member;
  };
  // Several cases put a good entry before the faulty one, so that a position left at 0 or an id
  // taken from the wrong entry would show.
  const std::vector<Case> cases = {
      {"the list's own member", list({app("a")}, "2"), kVersion, std::nullopt, "", "format_version"},
      {"a member missing from the list", R"({"format_version":1})", kFormat + "missing field `channel`).", std::nullopt,
       "", "channel"},
      {"an entry of the wrong type", list({app("a"), "1"}), kFormat + "invalid type: integer `1`, expected a map).", 1,
       "", ""},
      {"a member read before the id", list({app("a", set("/enabled", "yes"))}),
       kFormat + "invalid type: string \"yes\", expected a boolean).", 0, "a", "enabled"},
      {"an unknown member", list({app("a"), app("b", set("/comment", "x"))}),
       kFormat + "unknown field `comment`, expected one of " + kEntryNames + ").", 1, "b", "comment"},
      {"a missing member", list({app("a", drop("/summary"))}), kFormat + "missing field `summary`).", 0, "a",
       "summary"},
      {"the excluded tool", list({app("a"), app("b", set("/summary", "Like ZEPHRAM."))}), kExcluded, 1, "b", "summary"},
      {"a repeated id", list({app("a"), app("a", set("/bundle_name", "Other.app"))}), kRepeat, 1, "a", "id"},
      {"a repeated bundle name", list({app("a"), app("b", set("/bundle_name", "TOOL A.app"))}), kRepeatBundle, 1, "b",
       "bundle_name"},
      {"a bad id", list({app("a b")}), kEntry, 0, "a b", "id"},
      {"a bad prefix", list({app("a", set("/package_prefix", "a.b"))}), kEntry, 0, "a", "package_prefix"},
      {"an empty name", list({app("a", set("/name", ""))}), kEntry, 0, "a", "name"},
      {"a long summary", list({app("a", set("/summary", std::string(301, 's')))}), kEntry, 0, "a", "summary"},
      {"a bad bundle name", list({app("a", set("/bundle_name", "Tool.APP"))}), kBundle, 0, "a", "bundle_name"},
      {"a manifest address", list({app("a", set("/manifest_url", "http://example.com/m.json"))}), kAddress, 0, "a",
       "manifest_url"},
      {"a details address", list({app("a", set("/info_url", "https://example.com/?q"))}), kAddress, 0, "a", "info_url"},
      {"a short key", list({app("a", set("/public_key", key_of_size(31)))}), kKey, 0, "a", "public_key"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to each failure in this round of the loop, so the checks below need not
    // repeat it.
    SCOPED_TRACE(c.name);
    // Parsed here because the same payload goes to both functions, while the read helper calls
    // just one of them. Text that is not JSON makes Json::parse throw, which fails the test.
    const Json payload = Json::parse(c.payload);
    // From here to the end of the round this variable hides the helper function of the same name.
    const auto read = read_catalogue_at_fault(payload, "stable");
    // Leaves the test at once if the payload is accepted, since error() may be called only on a
    // refusal.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.want);
    // A second, separate read shows that both functions agree on the message.
    EXPECT_EQ(read_catalogue(payload, "stable").error(), c.want);
    EXPECT_EQ(read.error().element, c.element);
    EXPECT_EQ(read.error().element_id, c.id);
    EXPECT_EQ(read.error().member, c.member);
  }
}

// The other side of the limits refused above, so a limit moved by one fails in one of the two
// tables: 40 characters against 41 for an id, 60 bytes against 61 for a name, 300 against 301 for
// a summary, 60 characters against 61 for a bundle stem.
TEST(ReadCatalogue, AcceptsTheEdgesOfEachRule) {
  struct Case {
    std::string name;
    std::string payload;
    std::size_t apps;
  };
  // A name is measured in bytes: 30 two-byte characters make 60 and pass. A key needs to be 32
  // bytes long, but whether it is a point of the curve is not checked by this reader. `info_url`
  // may be null or absent, though an empty one is refused above. In `a.b-c_d.app.app` just the
  // last `.app` is the suffix, and the stem may hold dots after its first character. A
  // format_version given as 3 and then as 1 counts as 1, so that list is accepted.
  const std::vector<Case> cases = {
      {"no entries", list({}), 0},
      {"ids differing only in letter case", list({app("quill"), app("Quill", set("/bundle_name", "Quill.app"))}), 2},
      {"bundle names differing in more than letter case",
       list({app("a", set("/bundle_name", "Tool.app")), app("b", set("/bundle_name", "Tool 2.app")),
             app("c", set("/bundle_name", "Tool_.app"))}),
       3},
      {"empty summary", list({app("a", set("/summary", ""))}), 1},
      {"summary of 300 bytes", list({app("a", set("/summary", std::string(300, 's')))}), 1},
      {"id of 40 characters", list({app(std::string(40, 'x'))}), 1},
      {"name of 60 bytes", list({app("a", set("/name", std::string(60, 'n')))}), 1},
      {"name of 30 two-byte characters", list({app("a", set("/name", repeat("\u00e9", 30)))}), 1},
      {"bundle stem with a space", list({app("a", set("/bundle_name", "My Tool.app"))}), 1},
      {"bundle stem of 60 characters", list({app("a", set("/bundle_name", std::string(60, 'b') + ".app"))}), 1},
      {"bundle stem with dots, dashes and underscores", list({app("a", set("/bundle_name", "a.b-c_d.app.app"))}), 1},
      {"info_url null", list({app("a", set("/info_url", nullptr))}), 1},
      {"info_url absent", list({app("a", drop("/info_url"))}), 1},
      {"manifest address with a port and percent signs",
       list({app("a", set("/manifest_url", "https://x.example:8443/a%20b.json"))}), 1},
      {"32-byte key that is not a curve point", list({app("a", set("/public_key", non_point_key()))}), 1},
      {"zephyr is not the excluded tool", list({app("a", set("/summary", "zephyr ram"))}), 1},
      {"a member named twice keeps its last value",
       R"({"format_version":3,"format_version":1,"channel":"stable","apps":[]})", 0},
  };
  for (const Case& c : cases) {
    const auto got = read(c.payload);
    // The streamed error() is evaluated only when the assertion fails, and then there is an error
    // to read. Leaving the test here also keeps the next line from using a result that holds no
    // catalogue.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(got->apps.size(), c.apps) << c.name;
  }
}

// Nothing is trimmed, sorted or left out: the spaces round a name stay, a disabled entry is still
// in the result, and the entries keep the order they were sent in.
TEST(ReadCatalogue, KeepsEveryEntryAsReceivedInListOrder) {
  // The three entries cover the three states of `info_url`: an address, an explicit null and no
  // member at all.
  const std::string payload = list({
      app("quill", all({set("/name", "  Quill  "), set("/summary", "Notes, kept.")})),
      app("ink", all({set("/enabled", false), set("/info_url", nullptr)})),
      app("Quill", all({drop("/info_url"), set("/bundle_name", "Quill.app")})),
  });
  const auto got = read(payload);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->format_version, 1u);
  EXPECT_EQ(got->channel, "stable");
  // Ends the test on any other count, because the entries are reached by index below.
  ASSERT_EQ(got->apps.size(), 3u);

  const ToolEntry& first = got->apps[0];
  EXPECT_EQ(first.id, "quill");
  EXPECT_EQ(first.name, "  Quill  ");
  EXPECT_EQ(first.summary, "Notes, kept.");
  EXPECT_EQ(first.package_prefix, "quill");
  // Follows from the id and not from the changed name, so the new name must not have reached it.
  EXPECT_EQ(first.bundle_name, "Tool quill.app");
  EXPECT_EQ(first.manifest_url, "https://downloads.example.com/quill/manifest.json");
  EXPECT_EQ(first.public_key, real_key());
  EXPECT_TRUE(first.enabled);
  // An optional compared with a text: if the address had been lost, this would fail as unequal and
  // not read an empty optional.
  EXPECT_EQ(first.info_url, "https://downloads.example.com/quill/details.json");

  EXPECT_EQ(got->apps[1].id, "ink");
  EXPECT_FALSE(got->apps[1].enabled);
  // Sent as null here and left out of the third entry; both must come back as nullopt.
  EXPECT_EQ(got->apps[1].info_url, std::nullopt);
  // Two ids that differ only in letter case are two tools, unlike bundle names, where letter case
  // makes no difference.
  EXPECT_EQ(got->apps[2].id, "Quill");
  EXPECT_EQ(got->apps[2].info_url, std::nullopt);
}

// Here the payload stays the same and the channel asked for varies, the reverse of the channel
// cases in the refusal table.
TEST(ReadCatalogue, ComparesTheChannelByteForByte) {
  const std::string payload = R"({"format_version":1,"channel":"early","apps":[]})";
  struct Case {
    std::string channel;
    std::string want;
  };
  // The refusal quotes both channels as given, so `Early` shows that letter case is neither
  // ignored nor changed. Asking for an empty channel does not mean any channel: it is compared
  // like the others and refused.
  const std::vector<Case> cases = {
      {"early", ""},  // accepted
      {"stable", "The signed list is for channel 'early', not 'stable'."},
      {"Early", "The signed list is for channel 'early', not 'Early'."},
      {"", "The signed list is for channel 'early', not ''."},
  };
  for (const Case& c : cases) {
    const auto got = read(payload, c.channel);
    // Acceptance is turned into an empty text, which only the first case wants, so one comparison
    // covers both outcomes.
    EXPECT_EQ(got ? "" : got.error(), c.want) << c.channel;
  }
}

}  // namespace
}  // namespace quillbeat
