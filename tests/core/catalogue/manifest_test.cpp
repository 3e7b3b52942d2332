// A tool's manifest: the version form and the platform names a build looks for, every check of its
// payload and package entries for each kind of build, and the whole road from the fetch through the
// envelope against a real HTTPS server.
#include "core/catalogue/manifest.h"

#include "core/net/fetch.h"
#include "core/text/base64.h"
#include "core/trust/signed_envelope.h"
#include "support/https_server.h"
#include "support/json_change.h"
#include "support/package_printer.h"
#include "support/signing.h"

#include <gtest/gtest.h>

#include <array>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillbeat {

void PrintTo(const PlatformPair& pair, std::ostream* out) {
  *out << '(' << pair.platform << ", " << pair.architecture << ')';
}

namespace {

Outcome failed(std::string message) { return std::unexpected(std::move(message)); }

using testing::HttpsServer;
using testing::SigningKey;

constexpr std::string_view kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

ToolEntry vantor_entry() {
  return ToolEntry{.id = "vantor",
                   .name = "Vantor",
                   .summary = "",
                   .package_prefix = "vantor",
                   .bundle_name = "Vantor.app",
                   .manifest_url = "https://dl.vantor.app/manifest.json",
                   .public_key = "",
                   .enabled = true,
                   .info_url = std::nullopt};
}

// Packages for the three pairs: Windows at 0, Intel Mac at 1, Apple-silicon Mac at 2.
Json good_manifest() {
  return Json{
      {"format_version", 1},
      {"version", "3.1.0"},
      {"artifacts", Json::array({
                        {{"platform", "windows"},
                         {"architecture", "x64"},
                         {"filename", "vantor-3.1.0-Windows-x64.msi"},
                         {"sha256", kSha},
                         {"size", 1000},
                         {"url", "https://dl.vantor.app/win.msi"}},
                        {{"platform", "macos"},
                         {"architecture", "x86_64"},
                         {"filename", "vantor-3.1.0-macOS-x64.dmg"},
                         {"sha256", kSha},
                         {"size", 2000},
                         {"url", "https://dl.vantor.app/intel.dmg"}},
                        {{"platform", "macos"},
                         {"architecture", "arm64"},
                         {"filename", "vantor-macOS-arm64.dmg"},
                         {"sha256", kSha},
                         {"size", 3000},
                         {"url", "https://dl.vantor.app/arm.dmg"}},
                    })},
  };
}

using testing::all;
using testing::drop;
using testing::JsonChange;
using testing::keep;
using testing::set;

// Appends a copy of artifact `index`, changed by `change` (applied to the copy alone).
JsonChange repeat(std::size_t index, JsonChange change = keep()) {
  return [index, change](Json& manifest) {
    Json copy = manifest["artifacts"][index];
    change(copy);
    manifest["artifacts"].push_back(copy);
  };
}

std::string refused(std::string_view reason) {
  return "The app's signed manifest " + std::string(reason) + ". Refused.";
}

const std::string kFormat = refused("has an unsupported format");
const std::string kVersion = refused("has an unsupported version");
const std::string kList = refused("has an invalid package list");
const std::string kEntry = refused("has an invalid package entry");
const std::string kPlatform = refused("lists an unsupported platform package");
const std::string kTwice = refused("lists a platform twice");
const std::string kFileName = refused("has an invalid package file name");
const std::string kChecksum = refused("has an invalid checksum");
const std::string kSize = refused("has an invalid package size");
const std::string kHttps(kNotPlainHttpsMessage);

TEST(ParseVersionTriple, ReadsOnlyThreePlainNumbers) {
  struct Case {
    std::string text;
    std::optional<VersionTriple> expected;
  };
  const Case cases[] = {
      {"1.2.3", VersionTriple{1, 2, 3}},
      {"0.0.0", VersionTriple{0, 0, 0}},
      {"10.20.30", VersionTriple{10, 20, 30}},
      {"18446744073709551615.0.18446744073709551615",
       VersionTriple{18446744073709551615ULL, 0, 18446744073709551615ULL}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.2.99999999999999999999", std::nullopt},
      {"+1.+2.+3", VersionTriple{1, 2, 3}},
      {"+0.1.2", VersionTriple{0, 1, 2}},
      // The leading-zero rule looks at the part's first character, which here is the plus sign.
      {"+01.2.3", VersionTriple{1, 2, 3}},
      {"++1.2.3", std::nullopt},
      {"+.2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
      {"..", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2.3", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1.2.00", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"a1.2.3", std::nullopt},
      {"1.2.3-beta.2", std::nullopt},
      {"1.2.3+7", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.2.3\n", std::nullopt},
      {"1.2.0x3", std::nullopt},
      {"1.2.\xEF\xBC\x93", std::nullopt},  // a full-width digit three
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_version_triple(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(PlatformPair, TurnsBuildWordsIntoManifestNames) {
  struct Case {
    std::string os;
    std::string arch;
    PlatformPair expected;
  };
  const Case cases[] = {
      {"windows", "x86_64", {"windows", "x64"}},
      {"windows", "arm64", {"windows", "arm64"}},
      {"windows", "aarch64", {"windows", "aarch64"}},
      {"macos", "x86_64", {"macos", "x86_64"}},
      {"macos", "aarch64", {"macos", "arm64"}},
      {"macos", "arm64", {"macos", "arm64"}},
      {"darwin", "x86_64", {"macos", "x86_64"}},
      {"darwin", "aarch64", {"macos", "arm64"}},
      {"macos", "x64", {"macos", "x64"}},
      {"macos", "ppc", {"macos", "ppc"}},
      {"linux", "x86_64", {"linux", "x64"}},
      {"linux", "aarch64", {"linux", "aarch64"}},
      {"linux", "riscv64", {"linux", "riscv64"}},
      {"Windows", "x86_64", {"Windows", "x64"}},
      {"Darwin", "aarch64", {"Darwin", "aarch64"}},
      {"", "", {"", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform_pair(c.os, c.arch), c.expected) << c.os << " " << c.arch;
  }
}

struct Build {
  std::string os;
  std::string arch;
  std::string pair_words;  // how the no-package message names this build's pair
};
const std::array<Build, 4> kBuilds = {
    Build{"windows", "x86_64", "windows x64"},
    Build{"darwin", "x86_64", "macos x86_64"},
    Build{"macos", "aarch64", "macos arm64"},
    Build{"linux", "x86_64", "linux x64"},
};
constexpr int kNone = -1;

struct Row {
  std::string name;
  JsonChange change;
  std::string refusal;  // the message for every build; empty when the manifest passes
  // The artifact each build chooses (Windows, Intel Mac, Apple-silicon Mac) when it passes; kNone for
  // the no-package message. A Linux build never finds a package.
  std::array<int, 3> chosen = {0, 1, 2};
};

TEST(ChoosePackage, ChecksEveryRuleForEveryBuild) {
  const Row rows[] = {
      {"a good manifest", keep(), ""},
      {"size 1", set("/artifacts/0/size", 1), ""},
      {"size 2^30", set("/artifacts/1/size", 1073741824), ""},
      {"the plain Windows file name", set("/artifacts/0/filename", "vantor-Windows-x64.msi"), ""},
      {"the plain Intel Mac file name", set("/artifacts/1/filename", "vantor-macOS-x86_64.dmg"), ""},
      {"the versioned Apple-silicon file name", set("/artifacts/2/filename", "vantor-3.1.0-macOS-arm64.dmg"), ""},
      {"a url with port, percent sign and non-ASCII",
       set("/artifacts/0/url", "https://dl.vantor.app:8443/a%20/\xC3\xBC"), ""},
      {"a version with plus signs",
       all({set("/version", "+3.1.0"), set("/artifacts/0/filename", "vantor-Windows-x64.msi"),
            set("/artifacts/1/filename", "vantor-macOS-x86_64.dmg")}),
       ""},
      {"both macOS packages only", drop("/artifacts/0"), "", {kNone, 0, 1}},
      {"the Windows package only", all({drop("/artifacts/2"), drop("/artifacts/1")}), "", {0, kNone, kNone}},
      {"no packages at all", set("/artifacts", Json::array()), "", {kNone, kNone, kNone}},

      {"a fourth member", set("/note", "harmless"), kFormat},
      {"two members named as one with a comma",
       [](Json& m) {
         m = Json{{"artifacts", Json::array()}, {"format_version,version", 1}};
       },
       kFormat},
      {"a member name holding the other two names",
       all({drop("/format_version"), drop("/version"), set("/format_version,version", 1)}), kFormat},
      {"a payload that is an array", [](Json& m) { m = Json::array({m}); }, kFormat},
      {"a payload that is text", [](Json& m) { m = "manifest"; }, kFormat},
      {"no format_version", drop("/format_version"), kFormat},
      {"no artifacts", drop("/artifacts"), kFormat},
      {"format_version 1.0", set("/format_version", 1.0), kFormat},
      {"format_version as the text 1", set("/format_version", "1"), kFormat},
      {"format_version 2", set("/format_version", 2), kFormat},
      {"format_version -1", set("/format_version", -1), kFormat},
      {"format_version true", set("/format_version", true), kFormat},

      {"version 1.2", set("/version", "1.2"), kVersion},
      {"version 1.2.3.4", set("/version", "1.2.3.4"), kVersion},
      {"version 01.2.3", set("/version", "01.2.3"), kVersion},
      {"version with a pre-release tail", set("/version", "3.1.0-beta"), kVersion},
      {"version empty", set("/version", ""), kVersion},
      {"version a number", set("/version", 3), kVersion},

      {"artifacts an object", set("/artifacts", Json::object()), kList},
      {"artifacts null", set("/artifacts", nullptr), kList},
      {"artifacts text", set("/artifacts", "vantor.msi"), kList},

      {"an entry that is text", set("/artifacts/1", "vantor.dmg"), kEntry},
      {"an entry that is null", set("/artifacts/2", nullptr), kEntry},
      {"an entry with a seventh member", set("/artifacts/1/note", "x"), kEntry},
      {"an entry without url", drop("/artifacts/2/url"), kEntry},
      {"an entry whose member names architecture and filename at once",
       all({drop("/artifacts/0/architecture"), drop("/artifacts/0/filename"),
            set("/artifacts/0/architecture,filename", "x64")}),
       kEntry},
      {"an entry with Platform capitalised",
       all({drop("/artifacts/0/platform"), set("/artifacts/0/Platform", "windows")}), kEntry},

      {"windows with x86_64", set("/artifacts/0/architecture", "x86_64"), kPlatform},
      {"Windows in capitals", set("/artifacts/0/platform", "Windows"), kPlatform},
      {"macos with x64", set("/artifacts/1/architecture", "x64"), kPlatform},
      {"macos with aarch64", set("/artifacts/2/architecture", "aarch64"), kPlatform},
      {"a linux package", all({set("/artifacts/0/platform", "linux"), set("/artifacts/0/architecture", "x64")}),
       kPlatform},
      {"a platform that is a number", set("/artifacts/0/platform", 1), kPlatform},

      {"macos arm64 twice", repeat(2), kTwice},
      {"windows twice, the second with a plain name", repeat(0, set("/filename", "vantor-Windows-x64.msi")), kTwice},
      {"a repeat is found before its bad checksum", repeat(2, set("/sha256", "x")), kTwice},

      {"the Windows file name in lower case", set("/artifacts/0/filename", "vantor-3.1.0-windows-x64.msi"), kFileName},
      {"the plain Intel name with x64", set("/artifacts/1/filename", "vantor-macOS-x64.dmg"), kFileName},
      {"the versioned Intel name with x86_64", set("/artifacts/1/filename", "vantor-3.1.0-macOS-x86_64.dmg"),
       kFileName},
      {"another version in the file name", set("/artifacts/0/filename", "vantor-3.0.0-Windows-x64.msi"), kFileName},
      {"the prefix capitalised", set("/artifacts/0/filename", "Vantor-3.1.0-Windows-x64.msi"), kFileName},
      {"the Windows name on a Mac package", set("/artifacts/2/filename", "vantor-Windows-x64.msi"), kFileName},
      {"a folder in the file name", set("/artifacts/0/filename", "dl/vantor-Windows-x64.msi"), kFileName},
      {"a file name that is a number", set("/artifacts/0/filename", 7), kFileName},

      {"an upper-case checksum in the last entry",
       set("/artifacts/2/sha256", "0123456789ABCDEF" + std::string(kSha.substr(16))), kChecksum},
      {"a checksum of 63 characters", set("/artifacts/0/sha256", std::string(kSha.substr(1))), kChecksum},
      {"a checksum of 65 characters", set("/artifacts/0/sha256", std::string(kSha) + "0"), kChecksum},
      {"a checksum with a g", set("/artifacts/0/sha256", "g" + std::string(kSha.substr(1))), kChecksum},
      {"a checksum that is a number", set("/artifacts/0/sha256", 12), kChecksum},

      {"size 0", set("/artifacts/0/size", 0), kSize},
      {"size 2^30 + 1", set("/artifacts/0/size", 1073741825), kSize},
      {"size -1", set("/artifacts/0/size", -1), kSize},
      {"size 1000.0", set("/artifacts/0/size", 1000.0), kSize},
      {"size as text", set("/artifacts/0/size", "1000"), kSize},
      {"size 2^64 - 1", set("/artifacts/0/size", 18446744073709551615ULL), kSize},

      {"an http url", set("/artifacts/0/url", "http://dl.vantor.app/win.msi"), kHttps},
      {"a url of https:// alone", set("/artifacts/1/url", "https://"), kHttps},
      {"a url in capitals", set("/artifacts/1/url", "HTTPS://dl.vantor.app/intel.dmg"), kHttps},
      {"a url with a user part", set("/artifacts/2/url", "https://me@dl.vantor.app/arm.dmg"), kHttps},
      {"a url that is a number", set("/artifacts/2/url", 443), kHttps},

      {"bad version before a bad list", all({set("/version", "1.2"), set("/artifacts", 1)}), kVersion},
      {"bad file name before bad checksum",
       all({set("/artifacts/1/filename", "x.dmg"), set("/artifacts/1/sha256", "x")}), kFileName},
      {"bad checksum before bad size", all({set("/artifacts/1/sha256", "x"), set("/artifacts/1/size", 0)}), kChecksum},
      {"bad size before bad url", all({set("/artifacts/1/size", 0), set("/artifacts/1/url", "x")}), kSize},
      {"an earlier entry's fault comes first", all({set("/artifacts/0/url", "x"), set("/artifacts/1/platform", "x")}),
       kHttps},
  };

  for (const Row& row : rows) {
    const Json manifest = testing::changed(good_manifest(), row.change);
    for (std::size_t b = 0; b < kBuilds.size(); ++b) {
      const Build& build = kBuilds[b];
      SCOPED_TRACE(row.name + " on " + build.os + " " + build.arch);
      const auto result = choose_package(manifest, vantor_entry(), build.os, build.arch);
      if (!row.refusal.empty()) {
        EXPECT_EQ(result, failed(row.refusal));
        continue;
      }
      const int chosen = b < row.chosen.size() ? row.chosen[b] : kNone;
      if (chosen == kNone) {
        const std::string version = manifest["version"];
        EXPECT_EQ(result, failed("Version " + version + " has no package for " + build.pair_words + "."));
        continue;
      }
      const Json& artifact = manifest["artifacts"][chosen];
      const ToolPackage expected{.version = manifest["version"],
                                 .filename = artifact["filename"],
                                 .url = artifact["url"],
                                 .sha256 = artifact["sha256"],
                                 .size = artifact["size"]};
      EXPECT_EQ(result, Outcome(expected));
    }
  }
}

TEST(ChoosePackage, UsesThePrefixOfTheEntry) {
  ToolEntry entry = vantor_entry();
  entry.package_prefix = "mellic-cli";
  const auto refused_for_other_prefix = choose_package(good_manifest(), entry, "windows", "x86_64");
  EXPECT_EQ(refused_for_other_prefix, failed(kFileName));

  Json manifest = good_manifest();
  manifest["artifacts"][0]["filename"] = "mellic-cli-Windows-x64.msi";
  manifest["artifacts"][1]["filename"] = "mellic-cli-3.1.0-macOS-x64.dmg";
  manifest["artifacts"][2]["filename"] = "mellic-cli-macOS-arm64.dmg";
  const auto accepted = choose_package(manifest, entry, "darwin", "x86_64");
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_EQ(accepted->filename, "mellic-cli-3.1.0-macOS-x64.dmg");
  EXPECT_EQ(accepted->url, "https://dl.vantor.app/intel.dmg");
  EXPECT_EQ(accepted->size, 2000u);
}

TEST(ReadManifest, GivesEveryPackageWithItsPairInArrayOrder) {
  const auto manifest = read_manifest(good_manifest(), vantor_entry());
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->version, "3.1.0");
  ASSERT_EQ(manifest->packages.size(), 3u);
  const PlatformPair pairs[] = {{"windows", "x64"}, {"macos", "x86_64"}, {"macos", "arm64"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(manifest->packages[i].pair, pairs[i]);
    EXPECT_EQ(manifest->packages[i].package, choose_package(good_manifest(), vantor_entry(),
                                                            i == 0 ? "windows" : "macos", i == 2 ? "arm64" : "x86_64"));
  }
  // A later fault refuses the whole manifest with the same message as the package choice.
  Json broken = good_manifest();
  broken["artifacts"][2]["sha256"] = std::string(64, 'A');
  EXPECT_EQ(read_manifest(broken, vantor_entry()).error(),
            choose_package(broken, vantor_entry(), "windows", "x86_64").error());
}

// Where the maker's tools say a refused manifest is at fault: the package entry and the member its
// rule is about, with read_manifest's message.
TEST(ReadManifest, AtFaultNamesThePackageEntryAndTheMember) {
  struct Case {
    std::string name;
    JsonChange change;
    std::string want;
    std::optional<std::size_t> element;
    std::string member;
  };
  const std::vector<Case> cases = {
      {"an unknown member", set("/comment", "x"), kFormat, std::nullopt, "comment"},
      {"another format", set("/format_version", 2), kFormat, std::nullopt, "format_version"},
      {"a version of two parts", set("/version", "3.1"), kVersion, std::nullopt, "version"},
      {"artifacts a map", set("/artifacts", Json::object()), kList, std::nullopt, "artifacts"},
      {"a package entry without its size", drop("/artifacts/1/size"), kEntry, 1, "size"},
      {"a platform outside the table", set("/artifacts/0/platform", "linux"), kPlatform, 0, "platform"},
      {"an architecture outside the table", set("/artifacts/2/architecture", "ppc"), kPlatform, 2, "architecture"},
      {"a pair twice", repeat(1), kTwice, 3, "platform"},
      {"a file name", set("/artifacts/2/filename", "other-macOS-arm64.dmg"), kFileName, 2, "filename"},
      {"a checksum", set("/artifacts/1/sha256", "ABC"), kChecksum, 1, "sha256"},
      {"a size", set("/artifacts/0/size", 0), kSize, 0, "size"},
      {"an address", set("/artifacts/2/url", "http://dl.vantor.app/arm.dmg"), kHttps, 2, "url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json manifest = testing::changed(good_manifest(), c.change);
    const auto read = read_manifest_at_fault(manifest, vantor_entry());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.want);
    EXPECT_EQ(read_manifest(manifest, vantor_entry()).error(), c.want);
    EXPECT_EQ(read.error().element, c.element);
    EXPECT_EQ(read.error().member, c.member);
  }
}

TEST(PackageFileNames, TheTwoNamesOfEachPairAndNoneForOthers) {
  const struct {
    PlatformPair pair;
    std::optional<std::pair<std::string, std::string>> names;
  } cases[] = {
      {{"windows", "x64"}, {{"vantor-3.1.0-Windows-x64.msi", "vantor-Windows-x64.msi"}}},
      {{"macos", "x86_64"}, {{"vantor-3.1.0-macOS-x64.dmg", "vantor-macOS-x86_64.dmg"}}},
      {{"macos", "arm64"}, {{"vantor-3.1.0-macOS-arm64.dmg", "vantor-macOS-arm64.dmg"}}},
      {{"windows", "x86_64"}, std::nullopt},
      {{"linux", "x64"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto names = package_file_names(c.pair, "vantor", "3.1.0");
    ASSERT_EQ(names.has_value(), c.names.has_value()) << c.pair.platform << " " << c.pair.architecture;
    if (!names) continue;
    EXPECT_EQ(std::pair(names->versioned, names->plain), *c.names);
  }
  for (const auto& [platform, architecture] : kPackagePairs) {
    EXPECT_TRUE(package_file_names({std::string(platform), std::string(architecture)}, "p", "1.0.0").has_value());
  }
}

// A public key that is valid Base64 of 32 bytes but no point of the curve (y above the field prime).
std::string off_curve_key() {
  const std::vector<std::uint8_t> bytes(32, 0xFF);
  return encode_base64(bytes);
}

TEST(CheckManifest, FetchesAndOpensWithTheToolsOwnKey) {
  HttpsServer server;
  const SigningKey tool_key;
  const SigningKey list_key;
  const CatalogueConnection connection{
      .base = server.base(), .list_key = list_key.public_key(), .fetcher = make_curl_fetcher(HttpsServer::ca_pem())};

  const std::string good = tool_key.envelope(good_manifest());
  std::string tampered = good;
  tampered.replace(tampered.find("3.1.0"), 5, "3.1.1");
  Json unsupported = good_manifest();
  unsupported["artifacts"][0]["size"] = 0;
  // For the identity point as the key, R the identity and S = 0 meet the cofactorless equation for
  // any payload: a manifest for a foreign package, made without any private key.
  std::vector<std::uint8_t> forged_signature(64, 0);
  forged_signature[0] = 1;
  const std::string forged =
      "{\"payload\":" + canonical_json(good_manifest()) + ",\"signature\":\"" + encode_base64(forged_signature) + "\"}";
  const std::string identity_key = "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

  struct Case {
    std::string name;
    std::string body;  // served at /manifest.json
    std::string key;
    std::string expected_error;  // empty: the Windows package is chosen
  };
  const std::string refused_message(kManifestRefusedMessage);
  const Case cases[] = {
      {"signed with the tool key", good, tool_key.public_key(), ""},
      {"padded to exactly 65536 bytes", good + std::string(65536 - good.size(), ' '), tool_key.public_key(), ""},
      {"padded to 65537 bytes", good + std::string(65537 - good.size(), ' '), tool_key.public_key(), refused_message},
      {"signed with the list key", list_key.envelope(good_manifest()), tool_key.public_key(), refused_message},
      {"a changed version after signing", tampered, tool_key.public_key(), refused_message},
      {"the payload without its envelope", good_manifest().dump(), tool_key.public_key(), refused_message},
      {"an empty body", "", tool_key.public_key(), refused_message},
      {"a third envelope member", good.substr(0, good.size() - 1) + ",\"note\":1}", tool_key.public_key(),
       refused_message},
      {"a key text with a line break", good, tool_key.public_key() + "\n", refused_message},
      {"a key off the curve", good, off_curve_key(), refused_message},
      {"a forgery for the identity key", forged, identity_key, refused_message},
      {"a verified manifest that breaks a rule", tool_key.envelope(unsupported), tool_key.public_key(), kSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve("/manifest.json", c.body);
    ToolEntry entry = vantor_entry();
    entry.manifest_url = server.base() + "/manifest.json";
    entry.public_key = c.key;
    const auto result = check_manifest(connection, entry, "windows", "x86_64");
    if (c.expected_error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result, Outcome(ToolPackage{.version = "3.1.0",
                                            .filename = "vantor-3.1.0-Windows-x64.msi",
                                            .url = "https://dl.vantor.app/win.msi",
                                            .sha256 = std::string(kSha),
                                            .size = 1000}));
    } else {
      EXPECT_EQ(result, failed(c.expected_error));
    }
  }
}

TEST(CheckManifest, PassesTheFetchersMessageOnUnchanged) {
  HttpsServer server;
  const SigningKey tool_key;
  const CatalogueConnection connection{
      .base = server.base(), .list_key = tool_key.public_key(), .fetcher = make_curl_fetcher(HttpsServer::ca_pem())};
  ToolEntry entry = vantor_entry();
  entry.public_key = tool_key.public_key();
  const std::string missing = server.base() + "/missing.json";
  const std::string closed = "https://127.0.0.1:1/manifest.json";
  for (const std::string& address : {missing, closed}) {
    SCOPED_TRACE(address);
    entry.manifest_url = address;
    const auto direct = connection.fetcher->fetch(address, kSignedBodyLimit);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(check_manifest(connection, entry, "windows", "x86_64"), failed(direct.error()));
  }
}

}  // namespace
}  // namespace quillbeat
