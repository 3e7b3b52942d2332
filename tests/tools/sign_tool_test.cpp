// quillbeat-sign run as a real process: keys, envelopes, canonical form, the preview of what the
// refresh chooses for any platform, and its usage errors.
#include "core/catalogue/details.h"
#include "core/catalogue/manifest.h"
#include "core/text/base64.h"
#include "core/trust/ed25519.h"
#include "core/trust/signed_envelope.h"
#include "support/catalogue_fixture.h"
#include "support/run_to_end.h"
#include "support/signing.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using testing::CatalogueFixture;
using testing::Finished;
using testing::HttpsServer;
using testing::read_file;
using testing::SigningKey;
using testing::TempDir;
using testing::write_file;

const std::filesystem::path kSignTool = std::filesystem::path(QUILLBEAT_BIN_DIR) / "quillbeat-sign";

// Runs quillbeat-sign with `arguments`, `input` on its standard input, and collects both outputs.
// Standard output goes to `output` instead when one is given (and is not collected).
Finished run_sign_tool(const std::vector<std::string>& arguments, const std::string& input = "",
                       const std::optional<std::filesystem::path>& output = std::nullopt) {
  return testing::run_to_end(kSignTool, arguments, input, output);
}

std::string path_in(const TempDir& dir, const std::string& name, const std::string& content) {
  write_file(dir.path() / name, content);
  return (dir.path() / name).string();
}

std::filesystem::perms mode_of(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

TEST(SignTool, KeygenSignVerifyRoundTrip) {
  TempDir dir;
  const std::string key_file = (dir.path() / "maker.pem").string();
  const Finished made = run_sign_tool({"keygen", key_file});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(made.out.size(), 45u) << made.out;
  ASSERT_EQ(made.out.back(), '\n');
  const std::string public_key = made.out.substr(0, 44);
  const auto key_bytes = decode_base64_strict(public_key);
  ASSERT_TRUE(key_bytes && key_bytes->size() == 32);
  EXPECT_TRUE(is_ed25519_key_of_order_l(std::span<const std::uint8_t, 32>(key_bytes->data(), 32)));
  EXPECT_TRUE(read_file(key_file).starts_with("-----BEGIN PRIVATE KEY-----\n"));

  const Finished shown = run_sign_tool({"public-key", key_file});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, made.out);

  // Not a list, a manifest or details (those sign reads first, as the program would): signed as it is.
  const std::string payload = "{\n  \"version\": \"1.2.0\",\n  \"items\": [ {\"z\": 1, \"a\": \"\\u00e9/\"} ]\n}\n";
  const std::string canonical = "{\"items\":[{\"a\":\"\xc3\xa9/\",\"z\":1}],\"version\":\"1.2.0\"}";
  const Finished from_file = run_sign_tool({"sign", key_file, path_in(dir, "payload.json", payload)});
  const Finished from_input = run_sign_tool({"sign", key_file}, payload);
  for (const Finished& signed_envelope : {from_file, from_input}) {
    ASSERT_EQ(signed_envelope.status, 0) << signed_envelope.err;
    ASSERT_EQ(signed_envelope.out.find('\n'), signed_envelope.out.size() - 1) << "one line";
    EXPECT_TRUE(signed_envelope.out.starts_with("{\"payload\":" + canonical + ",\"signature\":\""));
    const auto opened = open_signed(signed_envelope.out, public_key);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(canonical_json(*opened), canonical);

    const Finished verified = run_sign_tool({"verify", public_key, path_in(dir, "env.json", signed_envelope.out)});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, canonical + "\n");
    EXPECT_EQ(verified.err, "");
  }
}

TEST(SignTool, VerifyRefusesWithTheProgramsMessage) {
  TempDir dir;
  const SigningKey maker;
  const Json payload = {{"channel", "stable"}, {"size", 1024}};
  const std::string good = maker.envelope(payload);
  std::string tampered = good;
  tampered.replace(tampered.find("1024"), 4, "1025");
  const SigningKey stranger;
  // A whole envelope whose signature fails also gets the line naming the key it was checked with.
  const std::string checked_with = "\nquillbeat-sign: the signature does not verify with the key ";
  const struct {
    std::string_view name;
    std::string key;
    std::string envelope;
    std::string message;
  } cases[] = {
      {"one digit changed", maker.public_key(), tampered,
       std::string(kInvalidListMessage) + checked_with + maker.public_key()},
      {"another maker's key", stranger.public_key(), good,
       std::string(kInvalidListMessage) + checked_with + stranger.public_key()},
      {"trailing garbage", maker.public_key(), good + "x", std::string(kInvalidListMessage)},
      {"key with trailing space", maker.public_key() + " ", good, std::string(kKeyTextMessage)},
      {"key that is no point", "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", good,
       std::string(kKeyPointMessage) +
           "\nquillbeat-sign: the key AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA= is not " +
           "a point of the curve, so it verifies nothing"},
      {"65537 bytes", maker.public_key(), good + std::string(65537 - good.size(), ' '), std::string(kTooLargeMessage)},
      {"far over the limit", maker.public_key(), good + std::string(1 << 20, ' '), std::string(kTooLargeMessage)},
  };
  for (const auto& c : cases) {
    const std::string file = path_in(dir, "envelope.json", c.envelope);
    for (const Finished& refused :
         {run_sign_tool({"verify", c.key, file}), run_sign_tool({"verify", c.key}, c.envelope)}) {
      EXPECT_EQ(refused.status, 1) << c.name;
      EXPECT_EQ(refused.err, "quillbeat-sign: " + c.message + "\n") << c.name;
      EXPECT_EQ(refused.out, "") << c.name;
    }
  }
}

TEST(SignTool, EveryLineOnStandardErrorNamesTheToolFirst) {
  TempDir dir;
  const SigningKey maker;
  const std::string key_file = path_in(dir, "maker.pem", maker.private_pem());
  const std::string absent = (dir.path() / "absent.pem").string();
  const struct {
    std::string_view name;
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::size_t lines;
    std::optional<std::filesystem::path> output = std::nullopt;
  } cases[] = {
      {"keygen over an existing file", {"keygen", key_file}, "", 1, 1},
      {"public-key of a missing file", {"public-key", absent}, "", 1, 1},
      {"sign with a missing key", {"sign", absent}, "{}", 1, 1},
      {"sign of text that is not JSON", {"sign", key_file}, "{", 1, 1},
      {"verify of a refused envelope", {"verify", maker.public_key()}, "{}", 1, 1},
      {"verify of a missing file", {"verify", maker.public_key(), absent}, "", 1, 1},
      {"canonical of text that is not JSON", {"canonical"}, "[1,", 1, 1},
      {"preview for a channel the program has not",
       {"preview", "--base", "https://127.0.0.1:9", "--key", maker.public_key(), "--channel", "beta", "--os", "macos",
        "--arch", "x86_64"},
       "",
       1,
       1},
      {"preview without its options", {"preview", "--base", "https://127.0.0.1:9"}, "", 2, 2},
      {"no command", {}, "", 2, 1},
      {"an unknown command", {"frobnicate"}, "", 2, 2},
      {"verify with too many words", {"verify", "a", "b", "c"}, "", 2, 1},
      {"output that cannot be written", {"canonical"}, "{}", 1, 1, "/dev/full"},
  };
  for (const auto& c : cases) {
    const Finished outcome = run_sign_tool(c.arguments, c.input, c.output);
    EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.err;
    EXPECT_EQ(outcome.out, "") << c.name;
    ASSERT_TRUE(outcome.err.ends_with('\n')) << c.name << ": " << outcome.err;
    std::size_t lines = 0;
    for (std::size_t start = 0; start < outcome.err.size(); start = outcome.err.find('\n', start) + 1) {
      EXPECT_EQ(outcome.err.compare(start, 16, "quillbeat-sign: "), 0) << c.name << ": " << outcome.err;
      ++lines;
    }
    EXPECT_EQ(lines, c.lines) << c.name << ": " << outcome.err;
  }
}

TEST(SignTool, CanonicalWritesTheSignedBytes) {
  TempDir dir;
  const struct {
    std::string input;
    int status;
    std::string out;
  } cases[] = {
      {"{\"b\": 2, \"a\": {\"d\": [1, 2.50], \"c\": \"\\/\\u001F\"}}", 0,
       "{\"a\":{\"c\":\"/\\u001f\",\"d\":[1,2.5]},\"b\":2}\n"},
      {"{\"a\":1,\"a\":2}", 0, "{\"a\":2}\n"},
      {"  \"text\"  \n", 0, "\"text\"\n"},
      {"{\"a\":1} trailing", 1, ""},
      {"\xef\xbb\xbf{}", 1, ""},
      {"", 1, ""},
      {std::string(60 * 1024, '['), 1, ""},
  };
  for (const auto& c : cases) {
    for (const Finished& outcome :
         {run_sign_tool({"canonical"}, c.input), run_sign_tool({"canonical", path_in(dir, "in.json", c.input)})}) {
      EXPECT_EQ(outcome.status, c.status) << c.input.substr(0, 40);
      EXPECT_EQ(outcome.out, c.out) << c.input.substr(0, 40);
      if (c.status != 0) {
        EXPECT_TRUE(outcome.err.starts_with("quillbeat-sign: ")) << outcome.err;
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line: " << outcome.err;
      }
    }
  }
}

TEST(SignTool, UsageErrorsExitTwoWithAUsageLine) {
  const std::vector<std::string> cases[] = {
      {},
      {"frobnicate"},
      {"keygen"},
      {"keygen", "a", "b"},
      {"public-key"},
      {"sign"},
      {"sign", "key", "payload", "extra"},
      {"verify"},
      {"verify", "key", "envelope", "extra"},
      {"canonical", "a", "b"},
  };
  for (const auto& arguments : cases) {
    const Finished outcome = run_sign_tool(arguments);
    const std::string shown = arguments.empty() ? "(none)" : arguments.front();
    EXPECT_EQ(outcome.status, 2) << shown;
    EXPECT_NE(outcome.err.find("usage: quillbeat-sign "), std::string::npos) << shown << ": " << outcome.err;
    EXPECT_EQ(outcome.out, "") << shown;
  }
  const Finished help = run_sign_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const std::string_view command : {"keygen", "public-key", "sign", "verify", "canonical"}) {
    EXPECT_NE(help.out.find("quillbeat-sign " + std::string(command) + " "), std::string::npos) << command;
  }
}

// What a maker gets back from each command: its own help with an example (never taken for a file
// name), the line and column of a JSON syntax error, a clean preview's success, and after the program's
// own sentence for a refused list, manifest or details, the entry and member at fault.
TEST(SignTool, TheMakersDiagnostics) {
  const TempDir dir;
  const SigningKey maker;
  const std::string key_file = path_in(dir, "maker.pem", maker.private_pem());
  const std::string broken = "{\n  \"a\": 1,\n  \"b\" 2\n}";
  const std::string broken_file = path_in(dir, "broken.json", broken);
  CatalogueFixture fixture;
  fixture.add_tool("vantor", "3.1.0");
  fixture.publish();
  const std::string ca_file = path_in(dir, "ca.pem", HttpsServer::ca_pem());
  const std::string syntax = "; the first error is at line 3, column 7\n";
  // A list and details the program takes, and the same with a fault in the second entry and in the details.
  fixture.add_tool("mellic", "2.0.0");
  const Json list = fixture.list_payload();
  const auto list_with = [&](std::size_t index, const std::string& member, const Json& value) {
    Json changed = list;
    changed["apps"][index][member] = value;
    return changed.dump();
  };
  Json unsupported_list = list;
  unsupported_list["format_version"] = 2;
  const Json details = fixture.tool("vantor").details;
  const auto details_with = [&](const std::string& member, const Json& value) {
    Json changed = details;
    changed[member] = value;
    return changed.dump();
  };
  // A manifest, read without its list entry: its file names give the package prefix.
  const Json manifest = fixture.tool("vantor").manifest;
  const auto manifest_with = [&](const Json::json_pointer& member, const Json& value) {
    Json changed = manifest;
    changed[member] = value;
    return changed.dump();
  };
  const std::string manifest_refused = "quillbeat-sign: The app's signed manifest ";
  // A published catalogue whose only tool has a manifest and details the program refuses, and one
  // whose list it refuses.
  CatalogueFixture refused_documents;
  refused_documents.add_tool("vantor", "3.1.0");
  refused_documents.tool("vantor").manifest["artifacts"][1]["sha256"] = "ABC";
  refused_documents.tool("vantor").details["released"] = "yesterday";
  refused_documents.publish();
  CatalogueFixture refused_list;
  refused_list.add_tool("vantor", "3.1.0");
  Json bad_key_list = refused_list.list_payload();
  bad_key_list["apps"][0]["public_key"] = "c2hvcnQ=";
  refused_list.publish(bad_key_list);
  // And one whose manifest is signed with the list key and whose details with the tool's key, each the
  // other's.
  CatalogueFixture swapped_keys;
  auto& swapped = swapped_keys.add_tool("vantor", "3.1.0");
  swapped_keys.publish();
  const std::string base = swapped_keys.server.base();
  swapped_keys.server.serve(swapped_keys.manifest_url("vantor").substr(base.size()),
                            swapped_keys.list_key.envelope(swapped.manifest));
  swapped_keys.server.serve(swapped_keys.details_url("vantor").substr(base.size()),
                            swapped.key->envelope(swapped.details));
  const std::string tool_key = swapped.key->public_key();
  const std::string list_key = swapped_keys.list_key.public_key();
  const std::string manifest_keys = "the signature does not verify with vantor's public_key in the list " + tool_key +
                                    "; it verifies with the list key given with --key " + list_key;
  const std::string details_keys = "the signature does not verify with the list key given with --key " + list_key +
                                   "; it verifies with vantor's public_key in the list " + tool_key;
  // The identity point as a key: with R the identity and S = 0 a signature holds for any payload, made
  // without any private key. A catalogue naming it for its tool, whose manifest is such a forgery.
  const std::string identity_key = "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  const std::string forged_signature = [] {
    std::vector<std::uint8_t> bytes(64, 0);
    bytes[0] = 1;
    return encode_base64(bytes);
  }();
  const std::string small_order =
      " is of small order or has a part of small order, so it verifies nothing: "
      "signatures could be made for it without any private key";
  CatalogueFixture small_key;
  auto& small_tool = small_key.add_tool("vantor", "3.1.0");
  Json small_key_list = small_key.list_payload();
  small_key_list["apps"][0]["public_key"] = identity_key;
  small_key.publish(small_key_list);
  small_key.server.serve(
      small_key.manifest_url("vantor").substr(small_key.server.base().size()),
      "{\"payload\":" + canonical_json(small_tool.manifest) + ",\"signature\":\"" + forged_signature + "\"}");
  const std::string small_tool_key = "vantor's public_key in the list " + identity_key + small_order;
  const SigningKey stranger;
  const std::string envelope = maker.envelope(Json{{"channel", "stable"}});
  const auto preview_of = [&](const CatalogueFixture& catalogue, std::optional<std::string> key = std::nullopt) {
    return std::vector<std::string>{"preview",
                                    "--base",
                                    catalogue.server.base(),
                                    "--key",
                                    key.value_or(catalogue.list_key.public_key()),
                                    "--channel",
                                    "stable",
                                    "--os",
                                    "macos",
                                    "--arch",
                                    "arm64",
                                    "--ca",
                                    ca_file};
  };
  const auto check_of = [&](const CatalogueFixture& catalogue) {
    return std::vector<std::string>{
        "check", "--base", catalogue.server.base(), "--key", catalogue.list_key.public_key(), "--ca", ca_file};
  };
  const std::string refused_sign = "quillbeat-sign: nothing was signed: the program would refuse this payload\n";
  const std::string checksum = "The app's signed manifest has an invalid checksum. Refused.";
  const std::string list_at_fault =
      "quillbeat-sign: The signed list has an invalid app key.\nquillbeat-sign: at fault: apps[0] (id \"vantor\"), "
      "member `public_key`\n";
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string out_start;      // standard output begins so
    std::string err_end;        // standard error ends so ("" : is empty)
    std::string out_part = "";  // and holds this
  };
  const std::vector<Case> cases = {
      {"keygen --help", {"keygen", "--help"}, "", 0, "usage: quillbeat-sign keygen KEYFILE\n\nWrites ", ""},
      {"sign --help", {"sign", "--help"}, "", 0, "usage: quillbeat-sign sign KEYFILE [PAYLOAD] [-o FILE]\n\n", ""},
      {"check -h",
       {"check", "-h"},
       "",
       0,
       "usage: quillbeat-sign check (--base URL | --list URL) --key PUBLIC_KEY",
       ""},
      {"package-rows --help", {"package-rows", "--help"}, "", 0, "usage: quillbeat-sign package-rows --prefix", ""},
      {"preview --help", {"preview", "--help"}, "", 0, "usage: quillbeat-sign preview --base URL", ""},
      {"canonical of a syntax error", {"canonical"}, broken, 1, "", syntax},
      {"sign of a file with a syntax error", {"sign", key_file, broken_file}, "", 1, "", syntax},
      {"canonical of a text cut short", {"canonical"}, "[1,", 1, "", "; the first error is at line 1, column 4\n"},
      {"canonical of a number no double holds",
       {"canonical"},
       "{\"a\":\n  [1, 1e99999]}",
       1,
       "",
       "; the number 1e99999 at line 2, column 7 is too large\n"},
      {"sign of a number no double holds",
       {"sign", key_file, path_in(dir, "huge.json", "[1e99999]")},
       "",
       1,
       "",
       "; the number 1e99999 at line 1, column 2 is too large\n"},
      {"sign of a manifest with `artifacts` misspelt",
       {"sign", key_file},
       [&] {
         Json changed = manifest;
         changed["artifactz"] = changed["artifacts"];
         changed.erase("artifacts");
         return changed.dump();
       }(),
       1,
       "",
       manifest_refused + "has an unsupported format. Refused.\nquillbeat-sign: at fault: member `artifactz`\n" +
           refused_sign},
      {"sign of a manifest without `artifacts`",
       {"sign", key_file},
       Json{{"format_version", 1}, {"version", "3.1.0"}}.dump(),
       1,
       "",
       manifest_refused + "has an unsupported format. Refused.\nquillbeat-sign: at fault: member `artifacts`\n" +
           refused_sign},
      {"sign of a list the program takes", {"sign", key_file}, list.dump(), 0, "{\"payload\":", ""},
      {"sign of a list with a bad entry",
       {"sign", key_file},
       list_with(1, "bundle_name", "Mellic"),
       1,
       "",
       "quillbeat-sign: The signed list has an invalid app bundle name.\nquillbeat-sign: at fault: apps[1] (id "
       "\"mellic\"), member `bundle_name`\n" +
           refused_sign},
      {"sign of a list repeating a bundle name",
       {"sign", key_file},
       list_with(1, "bundle_name", "TOOL vantor.app"),
       1,
       "",
       "quillbeat-sign: The signed list repeats an app bundle name.\nquillbeat-sign: at fault: apps[1] (id "
       "\"mellic\"), member `bundle_name`\n" +
           refused_sign},
      {"sign of a list with a member of the wrong type",
       {"sign", key_file},
       list_with(0, "enabled", "yes"),
       1,
       "",
       "quillbeat-sign: The signed list has an unsupported format (invalid type: string \"yes\", expected a "
       "boolean).\nquillbeat-sign: at fault: apps[0] (id \"vantor\"), member `enabled`\n" +
           refused_sign},
      {"sign of a list with an unknown member",
       {"sign", key_file},
       list_with(1, "comment", "x"),
       1,
       "",
       "quillbeat-sign: at fault: apps[1] (id \"mellic\"), member `comment`\n" + refused_sign},
      {"sign of a list of another format",
       {"sign", key_file},
       unsupported_list.dump(),
       1,
       "",
       "quillbeat-sign: The signed list has an unsupported format version.\nquillbeat-sign: at fault: member "
       "`format_version`\n" +
           refused_sign},
      {"sign of a manifest the program takes", {"sign", key_file}, manifest.dump(), 0, "{\"payload\":", ""},
      {"sign of a manifest with a bad checksum",
       {"sign", key_file},
       manifest_with(Json::json_pointer("/artifacts/1/sha256"), "ABC"),
       1,
       "",
       manifest_refused +
           "has an invalid checksum. Refused.\nquillbeat-sign: at fault: artifacts[1], member "
           "`sha256`\n" +
           refused_sign},
      {"sign of a manifest whose last file has another prefix",
       {"sign", key_file},
       manifest_with(Json::json_pointer("/artifacts/2/filename"), "other-3.1.0-macOS-arm64.dmg"),
       1,
       "",
       manifest_refused +
           "has an invalid package file name. Refused.\nquillbeat-sign: at fault: artifacts[2], "
           "member `filename`\n" +
           refused_sign},
      {"sign of a manifest whose file names fit no prefix",
       {"sign", key_file},
       manifest_with(Json::json_pointer("/artifacts"), Json::array({{{"platform", "windows"},
                                                                     {"architecture", "x64"},
                                                                     {"filename", "-Windows-x64.msi"},
                                                                     {"url", "https://example.org/-Windows-x64.msi"},
                                                                     {"sha256", std::string(64, 'a')},
                                                                     {"size", 1}}})),
       1,
       "",
       manifest_refused +
           "has an invalid package file name. Refused.\nquillbeat-sign: at fault: artifacts[0], "
           "member `filename`\n" +
           refused_sign},
      {"sign of a manifest with a package entry missing a member",
       {"sign", key_file},
       [&] {
         Json changed = manifest;
         changed["artifacts"][0].erase("size");
         return changed.dump();
       }(),
       1,
       "",
       manifest_refused +
           "has an invalid package entry. Refused.\nquillbeat-sign: at fault: artifacts[0], member "
           "`size`\n" +
           refused_sign},
      {"sign of a manifest with a version of two parts",
       {"sign", key_file},
       manifest_with(Json::json_pointer("/version"), "3.1"),
       1,
       "",
       manifest_refused + "has an unsupported version. Refused.\nquillbeat-sign: at fault: member `version`\n" +
           refused_sign},
      {"sign of details the program takes", {"sign", key_file}, details.dump(), 0, "{\"payload\":", ""},
      {"sign of details the program refuses",
       {"sign", key_file},
       details_with("version", 3),
       1,
       "",
       "quillbeat-sign: " + std::string(kDetailsInvalidMessage) + "\nquillbeat-sign: at fault: member `version`\n" +
           refused_sign},
      {"sign of details with an address that is not plain https",
       {"sign", key_file},
       details_with("site", "http://example.org"),
       1,
       "",
       "quillbeat-sign: " + std::string(kNotPlainHttpsMessage) + "\nquillbeat-sign: at fault: member `site`\n" +
           refused_sign},
      {"a preview where nothing is refused", preview_of(fixture), "", 0, "{\"id\":\"vantor\",\"package\":", ""},
      {"a preview of a manifest and details the program refuses", preview_of(refused_documents), "", 1,
       "{\"id\":\"vantor\",\"error\":",
       "quillbeat-sign: vantor: its manifest would be refused on every platform: " + checksum +
           "\nquillbeat-sign: vantor's manifest: at fault: artifacts[1], member `sha256`\nquillbeat-sign: vantor: "
           "its details would be refused on every platform: " +
           std::string(kDetailsInvalidMessage) + "\nquillbeat-sign: vantor's details: at fault: member `released`\n"},
      {"a preview of a list the program refuses", preview_of(refused_list), "", 1, "", list_at_fault},
      {"a check of a manifest and details the program refuses", check_of(refused_documents), "", 1, "", "",
       checksum + "\n      at fault: artifacts[1], member `sha256`\n"},
      {"a check of a list the program refuses", check_of(refused_list), "", 1, "", list_at_fault},
      {"verify with another maker's key",
       {"verify", stranger.public_key()},
       envelope,
       1,
       "",
       "quillbeat-sign: " + std::string(kInvalidListMessage) +
           "\nquillbeat-sign: the signature does not verify with the key " + stranger.public_key() + "\n"},
      {"a preview of a manifest and details signed with each other's key", preview_of(swapped_keys), "", 1,
       "{\"id\":\"vantor\",\"error\":",
       "quillbeat-sign: vantor: its manifest would be refused on every platform: " +
           std::string(kManifestRefusedMessage) + "\nquillbeat-sign: vantor's manifest: " + manifest_keys +
           "\nquillbeat-sign: vantor: its details would be refused on every platform: " +
           std::string(kDetailsRefusedMessage) + "\nquillbeat-sign: vantor's details: " + details_keys + "\n"},
      {"a check of a manifest and details signed with each other's key", check_of(swapped_keys), "", 1, "", "",
       std::string(kManifestRefusedMessage) + "\n      " + manifest_keys + "\n"},
      {"a check of details signed with the tool's key", check_of(swapped_keys), "", 1, "", "",
       std::string(kDetailsRefusedMessage) + "\n      " + details_keys + "\n"},
      {"sign of a list naming a key of small order",
       {"sign", key_file},
       list_with(1, "public_key", identity_key),
       1,
       "",
       "quillbeat-sign: mellic's public_key " + identity_key + small_order +
           "\nquillbeat-sign: at fault: apps[1] (id \"mellic\"), member `public_key`\n" + refused_sign},
      {"sign of a list naming a key with a part of small order",
       {"sign", key_file},
       list_with(0, "public_key", "zbJnzkDFzUUwb6XS8pcxRZOH2/nrkzt71a7Zp2W4jU0="),
       1,
       "",
       "quillbeat-sign: vantor's public_key zbJnzkDFzUUwb6XS8pcxRZOH2/nrkzt71a7Zp2W4jU0=" + small_order +
           "\nquillbeat-sign: at fault: apps[0] (id \"vantor\"), member `public_key`\n" + refused_sign},
      {"sign of a list naming a key that is no point",
       {"sign", key_file},
       list_with(0, "public_key", "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
       1,
       "",
       "quillbeat-sign: vantor's public_key AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA= is not a point of the curve, "
       "so it verifies nothing\nquillbeat-sign: at fault: apps[0] (id \"vantor\"), member `public_key`\n" +
           refused_sign},
      {"verify of a forgery for the identity key",
       {"verify", identity_key},
       "{\"payload\":{\"any\":\"thing\"},\"signature\":\"" + forged_signature + "\"}",
       1,
       "",
       "quillbeat-sign: " + std::string(kKeyTextMessage) + "\nquillbeat-sign: the key " + identity_key + small_order +
           "\n"},
      {"a preview of a tool whose key is of small order", preview_of(small_key), "", 1, "{\"id\":\"vantor\",\"error\":",
       "quillbeat-sign: vantor: its manifest would be refused on every platform: " +
           std::string(kManifestRefusedMessage) + "\nquillbeat-sign: vantor's manifest: " + small_tool_key + "\n"},
      {"a check of a tool whose key is of small order", check_of(small_key), "", 1, "", "",
       std::string(kManifestRefusedMessage) + "\n      " + small_tool_key + "\n"},
      {"a preview with a list key of small order", preview_of(fixture, identity_key), "", 1, "",
       "quillbeat-sign: " + std::string(kKeyTextMessage) + "\nquillbeat-sign: the list key given with --key " +
           identity_key + small_order + "\n"},
      {"a check of a list with the key of another maker",
       {"check", "--base", fixture.server.base(), "--key", stranger.public_key(), "--ca", ca_file},
       "",
       1,
       "",
       "quillbeat-sign: " + std::string(kInvalidListMessage) +
           "\nquillbeat-sign: the signature does not verify with the list key given with --key " +
           stranger.public_key() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished outcome = run_sign_tool(c.arguments, c.input);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_TRUE(outcome.out.starts_with(c.out_start)) << outcome.out;
    EXPECT_NE(outcome.out.find(c.out_part), std::string::npos) << outcome.out;
    if (c.status == 0 && c.arguments.size() == 2 && c.arguments[1].starts_with("-")) {
      EXPECT_NE(outcome.out.find("\nexample:\n  quillbeat-sign " + c.arguments[0] + " "), std::string::npos)
          << outcome.out;
    }
    if (c.err_end.empty()) {
      // The check's progress lines are on standard error.
      if (c.arguments.front() != "check") {
        EXPECT_EQ(outcome.err, "");
      }
    } else {
      EXPECT_TRUE(outcome.err.ends_with(c.err_end)) << outcome.err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists("--help")) << "keygen --help wrote a key";
}

TEST(SignTool, KeygenWritesModeSixHundredAndNeverOverwrites) {
  TempDir dir;
  const std::string key_file = (dir.path() / "maker.pem").string();
  // A umask that would leave the owner without write access must not change the key file's mode.
  const mode_t previous = ::umask(0277);
  const Finished made = run_sign_tool({"keygen", key_file});
  ::umask(previous);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(mode_of(key_file), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string first_key = read_file(key_file);

  const Finished again = run_sign_tool({"keygen", key_file});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_EQ(read_file(key_file), first_key);

  const std::string link = (dir.path() / "link.pem").string();
  std::filesystem::create_symlink(dir.path() / "elsewhere.pem", link);
  EXPECT_EQ(run_sign_tool({"keygen", link}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere.pem"));
}

std::string pem_of_new_key(const char* algorithm, const char* parameter) {
  EVP_PKEY* key = parameter ? EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, parameter)
                            : EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  EVP_PKEY_free(key);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

TEST(SignTool, KeysFromOtherToolsAndBadKeyFiles) {
  TempDir dir;
  const SigningKey maker;
  const std::string maker_file = path_in(dir, "maker.pem", maker.private_pem());
  const Finished shown = run_sign_tool({"public-key", maker_file});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, maker.public_key() + "\n");

  const struct {
    std::string_view name;
    std::string key_file;
    std::string_view error_part;
  } cases[] = {
      {"missing", (dir.path() / "absent.pem").string(), "cannot read"},
      {"not PEM", path_in(dir, "text.pem", "hello\n"), "does not hold"},
      {"a P-256 key", path_in(dir, "ec.pem", pem_of_new_key("EC", "P-256")), "not Ed25519"},
      {"over 64 KiB", path_in(dir, "huge.pem", maker.private_pem() + std::string(70000, '\n')), "too large"},
      {"a folder", dir.path().string(), "is not a regular file, so it holds no key"},
      {"a device", "/dev/zero", "is not a regular file, so it holds no key"},
  };
  for (const auto& c : cases) {
    for (const Finished& outcome :
         {run_sign_tool({"public-key", c.key_file}), run_sign_tool({"sign", c.key_file}, "{}")}) {
      EXPECT_EQ(outcome.status, 1) << c.name;
      EXPECT_EQ(outcome.out, "") << c.name;
      EXPECT_NE(outcome.err.find(c.error_part), std::string::npos) << c.name << ": " << outcome.err;
    }
  }
}

// A FIFO with no writer would hold an open for reading until one came: the key file is opened without
// waiting. Should the tool wait all the same, the test opens the FIFO for writing and lets it go, so
// that the tool reads an empty key and ends, and the wait is reported.
TEST(SignTool, AKeyFileThatIsAFifoIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::filesystem::path fifo = dir.path() / "key.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string command : {"sign", "public-key"}) {
    SCOPED_TRACE(command);
    auto running = std::async(std::launch::async, [&] { return run_sign_tool({command, fifo.string()}, "{}"); });
    if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the tool waited for a writer of the FIFO";
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    const Finished outcome = running.get();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "quillbeat-sign: " + fifo.string() + " is not a regular file, so it holds no key\n");
  }
}

TEST(SignTool, SignRefusesPayloadsTheProgramCouldNotOpen) {
  TempDir dir;
  const SigningKey maker;
  const std::string key_file = path_in(dir, "maker.pem", maker.private_pem());
  const std::string deepest = std::string(126, '[') + std::string(126, ']');
  const struct {
    std::string_view name;
    std::string payload;
    int status;
  } cases[] = {
      {"126 deep, the envelope making 127", deepest, 0},
      {"127 deep", "[" + deepest + "]", 1},
      {"not JSON", "{", 1},
      {"a number no double holds", "{\"size\": 1e99999}", 1},
      {"a negative number no double holds", "[-1E+99999]", 1},
      {"envelope over 65536 bytes", "\"" + std::string(65536, 'a') + "\"", 1},
      {"over 4 MiB", "\"" + std::string(5 << 20, 'a') + "\"", 1},
  };
  for (const auto& c : cases) {
    const Finished outcome = run_sign_tool({"sign", key_file}, c.payload);
    EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.err;
    if (c.status == 0) {
      EXPECT_TRUE(open_signed(outcome.out, maker.public_key()).has_value()) << c.name;
    } else {
      EXPECT_EQ(outcome.out, "") << c.name;
      EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << c.name << ": " << outcome.err;
    }
  }
}

// Runs `quillbeat-sign preview` with `arguments` and collects what it writes.
Finished run_preview(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{"preview"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return run_sign_tool(words);
}

TEST(SignToolPreview, PrintsWhatTheRefreshChoosesForAnyPlatform) {
  CatalogueFixture fixture;
  fixture.add_tool("vantor", "3.1.0");
  fixture.add_tool("mellic", "2.0.0");
  fixture.add_tool("hidden");
  fixture.add_tool("mac-only", "1.0.0");
  fixture.tool("hidden").entry["enabled"] = false;
  fixture.tool("mac-only").manifest["artifacts"].erase(0);
  fixture.publish();
  fixture.server.serve("/manifests/mellic.json", fixture.list_key.envelope(fixture.tool("mellic").manifest));
  const testing::TempDir dir;
  const std::string ca_file = (dir.path() / "ca.pem").string();
  testing::write_file(ca_file, HttpsServer::ca_pem());

  const std::string base = fixture.server.base();
  const std::string sha(64, 'a');
  const auto package_line = [&](const std::string& id, const std::string& version, const std::string& filename) {
    return "{\"id\":\"" + id + "\",\"package\":{\"version\":\"" + version + "\",\"filename\":\"" + filename +
           "\",\"url\":\"" + base + "/packages/" + filename + "\",\"sha256\":\"" + sha + "\",\"size\":12345678}}\n";
  };
  const auto error_line = [](const std::string& id, const std::string& message) {
    return "{\"id\":\"" + id + "\",\"error\":\"" + message + "\"}\n";
  };
  const std::string refused(kManifestRefusedMessage);

  struct Case {
    std::string os;
    std::string arch;
    std::string base;
    std::string expected;
  };
  const Case cases[] = {
      {"windows", "x64", base,
       package_line("vantor", "3.1.0", "vantor-3.1.0-Windows-x64.msi") + error_line("mellic", refused) +
           error_line("mac-only", "Version 1.0.0 has no package for windows x64.")},
      {"macos", "arm64", base + "/",
       package_line("vantor", "3.1.0", "vantor-3.1.0-macOS-arm64.dmg") + error_line("mellic", refused) +
           package_line("mac-only", "1.0.0", "mac-only-1.0.0-macOS-arm64.dmg")},
      {"macos", "x86_64", base,
       package_line("vantor", "3.1.0", "vantor-macOS-x86_64.dmg") + error_line("mellic", refused) +
           package_line("mac-only", "1.0.0", "mac-only-macOS-x86_64.dmg")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os + " " + c.arch);
    const Finished finished = run_preview({"--base", c.base, "--key", fixture.list_key.public_key(), "--channel",
                                           "stable", "--os", c.os, "--arch", c.arch, "--ca", ca_file});
    // mellic's manifest would be refused on every platform: a preview before publishing stops there,
    // telling that it was signed with the list key in place of mellic's own.
    EXPECT_EQ(finished.status, 1) << finished.err;
    EXPECT_EQ(finished.out, c.expected);
    EXPECT_EQ(finished.err, "quillbeat-sign: mellic: its manifest would be refused on every platform: " + refused +
                                "\nquillbeat-sign: mellic's manifest: the signature does not verify with mellic's "
                                "public_key in the list " +
                                fixture.tool("mellic").key->public_key() +
                                "; it verifies with the list key given with --key " + fixture.list_key.public_key() +
                                "\n");
  }
}

TEST(SignToolPreview, AListThatCannotBeUsedFailsOnStandardError) {
  CatalogueFixture fixture;
  fixture.add_tool("vantor");
  fixture.publish();
  const testing::SigningKey stranger;
  const testing::TempDir dir;
  const std::string ca_file = (dir.path() / "ca.pem").string();
  testing::write_file(ca_file, HttpsServer::ca_pem());
  const std::string base = fixture.server.base();
  const std::string key = fixture.list_key.public_key();

  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string error_part;  // found in standard error
  };
  const Case cases[] = {
      {"signed by another key",
       {"--base", base, "--key", stranger.public_key(), "--channel", "stable", "--os", "windows", "--arch", "x64",
        "--ca", ca_file},
       1,
       std::string(kInvalidListMessage)},
      {"a key that is not Base64",
       {"--base", base, "--key", key + " ", "--channel", "stable", "--os", "windows", "--arch", "x64", "--ca", ca_file},
       1,
       std::string(kKeyTextMessage)},
      {"no list for the channel",
       {"--base", base, "--key", key, "--channel", "early", "--os", "windows", "--arch", "x64", "--ca", ca_file},
       1,
       "127.0.0.1"},
      {"a server the tool does not trust",
       {"--base", base, "--key", key, "--channel", "stable", "--os", "windows", "--arch", "x64"},
       1,
       "127.0.0.1"},
      {"a channel the program never asks for",
       {"--base", base, "--key", key, "--channel", "Stable", "--os", "windows", "--arch", "x64", "--ca", ca_file},
       1,
       "stable or early"},
      {"a missing option", {"--base", base, "--key", key, "--channel", "stable", "--os", "windows"}, 2, "usage:"},
      {"an option twice",
       {"--base", base, "--key", key, "--channel", "stable", "--os", "windows", "--os", "macos", "--arch", "x64"},
       2,
       "usage:"},
      {"an unknown option",
       {"--base", base, "--key", key, "--channel", "stable", "--os", "windows", "--arch", "x64", "--proxy", "x"},
       2,
       "usage:"},
      {"an option without its value",
       {"--base", base, "--key", key, "--channel", "stable", "--os", "windows", "--arch"},
       2,
       "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished finished = run_preview(c.arguments);
    EXPECT_EQ(finished.status, c.status);
    EXPECT_EQ(finished.out, "");
    EXPECT_NE(finished.err.find(c.error_part), std::string::npos) << finished.err;
  }
}

// What a maker meets on a real workflow, one row per slip, each naming what is wrong and where: the
// exit status, and text that standard error must hold (or, with an empty `err`, must be empty).
TEST(SignTool, EveryMessageNamesWhatIsWrongAndWhere) {
  CatalogueFixture fixture;
  fixture.add_tool("vantor", "3.1.0");
  fixture.add_tool("mellic", "2.0.0");
  fixture.tool("mellic").details["version"] = "1.9.0";
  fixture.add_tool("pasquen", "1.8.0").details["support"] = "https://help.elsewhere.example/pasquen";
  fixture.publish();
  const TempDir dir;
  const std::string ca_file = path_in(dir, "ca.pem", HttpsServer::ca_pem());
  const std::string base = fixture.server.base();
  const std::string key = fixture.list_key.public_key();
  const std::string key_file = path_in(dir, "list.pub", key + "\n");
  const std::string envelope = path_in(dir, "list.json", fixture.list_key.envelope(Json{{"a", 1}}));
  const std::string package = path_in(dir, "vantor-3.1.0-Windows-x64.msi", "an installer");
  // A second catalogue whose list is signed with one of its tools' keys in place of the list key.
  CatalogueFixture slipped;
  slipped.add_tool("vantor", "3.1.0");
  slipped.publish();
  slipped.server.serve("/latest-stable.json", slipped.tool("vantor").key->envelope(slipped.list_payload()));
  // A third whose mellic manifest is signed with vantor's key, and whose vantor details misspell a member.
  CatalogueFixture crossed;
  const SigningKey& vantor_key = *crossed.add_tool("vantor", "3.1.0").key;
  const SigningKey& mellic_key = *crossed.add_tool("mellic", "2.0.0").key;
  crossed.tool("vantor").details["sitee"] = "https://vantor.app";
  crossed.publish();
  crossed.server.serve(crossed.manifest_url("mellic").substr(crossed.server.base().size()),
                       vantor_key.envelope(crossed.tool("mellic").manifest));
  const std::string crossed_list = path_in(dir, "crossed-list.json", crossed.list_key.envelope(crossed.list_payload()));
  const std::string crossed_manifest =
      path_in(dir, "mellic-manifest.json", vantor_key.envelope(crossed.tool("mellic").manifest));
  const std::string vantor_manifest =
      path_in(dir, "vantor-manifest.json", vantor_key.envelope(crossed.tool("vantor").manifest));
  const std::string mellic_details =
      path_in(dir, "mellic-details.json", crossed.list_key.envelope(crossed.tool("mellic").details));
  const std::string misspelt_details = path_in(dir, "misspelt.json", crossed.tool("vantor").details.dump());
  const std::string private_key = path_in(dir, "list.pem", crossed.list_key.private_pem());
  const std::string crossed_keys = "the signature does not verify with mellic's public_key in the list " +
                                   mellic_key.public_key() + "; it verifies with vantor's public_key in the list " +
                                   vantor_key.public_key() + "\n";
  const std::string details_members =
      "at fault: member `sitee`, which is not one of `format_version`, `app_id`, `version`, `released`, `notes`, "
      "`needs`, `platforms`, `site`, `support`\n";

  const auto preview = [&](const std::string& at, const std::string& with, std::vector<std::string> more) {
    std::vector<std::string> words{"preview", "--base", at, "--key", with, "--ca", ca_file};
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const std::vector<std::string> stable = {"--channel", "stable", "--os", "macos", "--arch", "arm64"};
  const struct {
    std::string_view name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> err;       // each found in standard error, in order
    std::string absent = {};            // when not empty, not found in standard error
    std::vector<std::string> out = {};  // each found in standard output, in order
  } cases[] = {
      {"a platform in other words than the manifest's",
       preview(base, key, {"--channel", "stable", "--os", "mac", "--arch", "arm64"}),
       2,
       {"--os and --arch name one of the manifest's platforms: windows x64, macos x86_64, macos arm64; 'mac arm64' is "
        "not one\n",
        "usage: quillbeat-sign preview"}},
      {"a Linux word for a Mac",
       preview(base, key, {"--channel", "stable", "--os", "darwin", "--arch", "aarch64"}),
       2,
       {"'darwin aarch64' is not one\n"}},
      {"a misspelt option",
       preview(base, key, {"--chanel", "stable", "--os", "macos", "--arch", "arm64"}),
       2,
       {"unknown option '--chanel'; this command takes --base, --key, --channel, --os, --arch, --ca and --sites; did "
        "you "
        "mean --channel?\n",
        "usage: quillbeat-sign preview"}},
      {"a missing --key",
       {"preview", "--base", base, "--channel", "stable", "--os", "macos", "--arch", "arm64"},
       2,
       {"--key is missing; this command needs --base, --key, --channel, --os and --arch\n"}},
      {"an option twice",
       preview(base, key, {"--channel", "stable", "--channel", "early"}),
       2,
       {"--channel is given twice\n"}},
      {"an option without its value", preview(base, key, {"--channel"}), 2, {"--channel needs a value\n"}},
      {"a channel not published",
       preview(base, key, {"--channel", "early", "--os", "macos", "--arch", "arm64"}),
       1,
       {"quillbeat-sign: the list's address is " + base + "/latest-early.json\n"}},
      {"details whose version differs from the manifest's are advice, not a refusal",
       preview(base, key, stable),
       0,
       {"quillbeat-sign: mellic: advice: its details: the details say version 1.9.0; the manifest says 2.0.0. The "
        "program shows them all the same.\n"}},
      {"a details link off the build's sites is advice naming it",
       preview(base, key, stable),
       0,
       {"quillbeat-sign: pasquen: advice: its details: the details' support https://help.elsewhere.example/pasquen is "
        "not on the sites of the build (quillbeat.app, vantor.app, mellic.app, torvish.app); a person following it "
        "reads \"That address is not one of the Quillbeat sites.\". The program shows them all the same.\n"}},
      {"the sites a maker names with --sites",
       preview(base, key,
               {"--channel", "stable", "--os", "macos", "--arch", "arm64", "--sites",
                "elsewhere.example;vantor.app;mellic.app"}),
       0,
       {"mellic: advice: its details: the details say version 1.9.0"},
       "pasquen"},
      {"--sites that are no host names",
       preview(base, key, {"--channel", "stable", "--os", "macos", "--arch", "arm64", "--sites", "Vantor.app;;x"}),
       2,
       {"quillbeat-sign: --sites takes host names parted by ';', as in quillbeat.app;vantor.app\n"}},
      {"a list signed with a tool's key",
       preview(slipped.server.base(), slipped.list_key.public_key(), stable),
       1,
       {std::string(kInvalidListMessage),
        "the signature does not verify with the list key given with --key " + slipped.list_key.public_key() +
            "; it verifies with vantor's public_key in the list " + slipped.tool("vantor").key->public_key() + "\n"}},
      {"a key file's name where the key is wanted",
       {"verify", key_file, envelope},
       1,
       {std::string(kKeyTextMessage) + "\n", "quillbeat-sign: the key is the Base64 text itself; " + key_file +
                                                 " is a file, so give what it holds: \"$(cat " + key_file + ")\"\n"}},
      {"verify of a manifest with the list key",
       {"verify", crossed.list_key.public_key(), vantor_manifest},
       1,
       {std::string(kInvalidListMessage) + "\n",
        "quillbeat-sign: " + vantor_manifest +
            " holds a manifest (version \"3.1.0\"), not a signed list; the program opens a manifest with its tool's "
            "public_key in the list and, when that fails, says \"" +
            std::string(kManifestRefusedMessage) + "\"\n",
        "quillbeat-sign: the signature does not verify with the key " + crossed.list_key.public_key() + "\n"}},
      {"verify of details with a tool's key",
       {"verify", vantor_key.public_key(), mellic_details},
       1,
       {std::string(kInvalidListMessage) + "\n",
        "quillbeat-sign: " + mellic_details +
            " holds a tool's details (app_id \"mellic\"), not a signed list; the program opens details with the list "
            "key and, when that fails, says \"" +
            std::string(kDetailsRefusedMessage) + "\"\n"}},
      {"verify of a manifest signed with another tool's key, the list at hand",
       {"verify", mellic_key.public_key(), crossed_manifest, "--list", crossed_list},
       1,
       {std::string(kInvalidListMessage) + "\n",
        "quillbeat-sign: the signature does not verify with the key " + mellic_key.public_key() +
            "; it verifies with vantor's public_key in the list " + vantor_key.public_key() + "\n"}},
      {"verify with a list that names no keys",
       {"verify", mellic_key.public_key(), crossed_manifest, "--list", crossed_manifest},
       1,
       {"quillbeat-sign: " + crossed_manifest + " is no signed list naming its tools' keys\n"}},
      {"a preview of a manifest signed with another tool's key",
       preview(crossed.server.base(), crossed.list_key.public_key(), stable),
       1,
       {"quillbeat-sign: mellic: its manifest would be refused on every platform: " +
            std::string(kManifestRefusedMessage) + "\n",
        "quillbeat-sign: mellic's manifest: " + crossed_keys}},
      {"a check of a manifest signed with another tool's key",
       {"check", "--base", crossed.server.base(), "--key", crossed.list_key.public_key(), "--ca", ca_file},
       1,
       {},
       "",
       {std::string(kManifestRefusedMessage) + "\n      " + crossed_keys}},
      {"a preview of details with a misspelt member",
       preview(crossed.server.base(), crossed.list_key.public_key(), stable),
       1,
       {"quillbeat-sign: vantor: its details would be refused on every platform: " +
        std::string(kDetailsInvalidMessage) + "\nquillbeat-sign: vantor's details: " + details_members}},
      {"a check of details with a misspelt member",
       {"check", "--base", crossed.server.base(), "--key", crossed.list_key.public_key(), "--ca", ca_file},
       1,
       {},
       "",
       {std::string(kDetailsInvalidMessage) + "\n      " + details_members}},
      {"sign of details with a misspelt member",
       {"sign", private_key, misspelt_details},
       1,
       {"quillbeat-sign: " + std::string(kDetailsInvalidMessage) + "\nquillbeat-sign: " + details_members}},
      {"package rows for an address that is not https",
       {"package-rows", "--prefix", "vantor", "--version", "3.1.0", "--base", "http://downloads.example.org", package},
       1,
       {"quillbeat-sign: the package address http://downloads.example.org/vantor-3.1.0-Windows-x64.msi made with "
        "--base is not a plain https address"}},
      {"package rows without a file",
       {"package-rows", "--prefix", "vantor", "--version", "3.1.0", "--base", base},
       2,
       {"quillbeat-sign: no FILE is given\n"}},
      {"check with neither --base nor --list",
       {"check", "--key", key},
       2,
       {"quillbeat-sign: give one of --base and --list\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished finished = run_sign_tool(c.arguments);
    EXPECT_EQ(finished.status, c.status) << finished.err;
    std::size_t from = 0;
    for (const std::string& part : c.err) {
      const std::size_t at = finished.err.find(part, from);
      EXPECT_NE(at, std::string::npos) << "'" << part << "' in:\n" << finished.err;
      if (at != std::string::npos) from = at + part.size();
    }
    if (!c.absent.empty()) {
      EXPECT_EQ(finished.err.find(c.absent), std::string::npos) << finished.err;
    }
    from = 0;
    for (const std::string& part : c.out) {
      const std::size_t at = finished.out.find(part, from);
      EXPECT_NE(at, std::string::npos) << "'" << part << "' in:\n" << finished.out;
      if (at != std::string::npos) from = at + part.size();
    }
  }
}

// sign -o FILE writes the envelope whole, and only when it signs: a refused payload, a missing key or
// a file that cannot be written leaves what was there.
TEST(SignTool, OutputFileIsWrittenWholeOnlyOnSuccess) {
  const TempDir dir;
  const SigningKey maker;
  const std::string key_file = path_in(dir, "maker.pem", maker.private_pem());
  const std::string good = path_in(dir, "good.json", "{\"note\": \"fine\"}");
  const std::string refused = path_in(dir, "refused.json", "{\"channel\": \"stable\", \"apps\": 5}");
  const std::filesystem::path published = dir.path() / "site" / "latest-stable.json";
  std::filesystem::create_directories(published.parent_path());

  const Finished signed_it = run_sign_tool({"sign", key_file, good, "-o", published.string()});
  ASSERT_EQ(signed_it.status, 0) << signed_it.err;
  EXPECT_EQ(signed_it.out, "");
  const std::string first = read_file(published);
  ASSERT_TRUE(open_signed(first, maker.public_key()).has_value()) << first;
  EXPECT_TRUE(first.ends_with("}\n"));

  const struct {
    std::string_view name;
    std::vector<std::string> arguments;
    int status;
  } failures[] = {
      {"a payload the program would refuse", {"sign", key_file, refused, "-o", published.string()}, 1},
      {"-o first", {"sign", "-o", published.string(), key_file, refused}, 1},
      {"a missing key", {"sign", (dir.path() / "absent.pem").string(), good, "--output", published.string()}, 1},
      {"two outputs", {"sign", key_file, good, "-o", published.string(), "-o", published.string()}, 2},
      {"-o without its file", {"sign", key_file, good, "-o"}, 2},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    const Finished finished = run_sign_tool(c.arguments);
    EXPECT_EQ(finished.status, c.status) << finished.err;
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(read_file(published), first);
  }
  const Finished no_folder =
      run_sign_tool({"sign", key_file, good, "-o", (dir.path() / "missing" / "list.json").string()});
  EXPECT_EQ(no_folder.status, 1);
  EXPECT_TRUE(no_folder.err.starts_with("quillbeat-sign: cannot write " + (dir.path() / "missing").string()))
      << no_folder.err;
  // Nothing is left beside the published file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(published.parent_path()), {}), 1);
}

}  // namespace
}  // namespace quillbeat
