// quillbeat-sign check and package-rows run as real processes against a signed catalogue served over
// HTTPS on loopback, whose packages are real files: macOS images in the form the hdiutil stand-in opens
// (macOS's own cannot run here, so the check is the copy of the tool built with the stand-ins), and
// Windows Installer databases made with wixl in the test.
#include "core/os/run_program.h"
#include "support/catalogue_fixture.h"
#include "support/child_process.h"
#include "support/package_fixture.h"
#include "support/run_to_end.h"
#include "support/standins.h"
#include "support/temp_dir.h"

#include "core/trust/sha256.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;
using testing::CatalogueFixture;
using testing::Finished;
using testing::HttpsServer;
using testing::TempDir;
using testing::write_file;

// A full path, because run_to_end starts programs without searching PATH.
const std::filesystem::path kCheckTool = std::filesystem::path(QUILLBEAT_BIN_DIR) / "quillbeat-sign-standins";

// A Windows Installer database made by wixl, named `name` and versioned `version`, holding `payload`
// (wixl finds a Source file beside the .wxs file).
std::string make_installer(const std::string& name, const std::string& version, const std::string& payload) {
  const TempDir scratch;
  write_file(scratch.path() / "payload.bin", payload);
  write_file(
      scratch.path() / "product.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name=")" + name + R"(" Language="1033" Version=")" +
                                          version +
                                          R"(" Manufacturer="Maker" UpgradeCode="12345678-1234-1234-1234-123456789012">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="product.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Tool">
          <Component Id="Main" Guid="*"><File Id="payload" Source="payload.bin"/></Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
)");
  const std::filesystem::path msi = scratch.path() / "product.msi";
  const auto made = os::run_program("/usr/bin/wixl", {"-o", msi.string(), (scratch.path() / "product.wxs").string()},
                                    std::chrono::minutes(1), os::ExitFailure::kProgramErrorLine);
  if (!made) throw std::runtime_error("wixl: " + made.error());
  return testing::read_file(msi);
}

// A disk image in the stand-in's form holding `bundle_name` at `version`.
std::string make_image(const std::string& bundle_name, const std::string& version) {
  const TempDir folder;
  // The version is written twice, in Info.plist and in the program's bytes, so images of two
  // versions differ in content as well as in what they claim. The bundle lies directly in the
  // packed folder and so at the top of the image.
  testing::write_bundle(folder.path(), bundle_name, version, {{"Contents/MacOS/tool", "binary " + version}});
  return testing::pack_image(folder.path());
}

// What one tool publishes: its three package files by pair, "windows x64", "macos x86_64", "macos arm64".
struct Packages {
  // The keys must be spelled exactly as offer joins them, platform, one space, architecture, or
  // its lookup throws.
  std::map<std::string, std::string> files;
};

// The starting point where everything agrees: names and version are read from the tool's own entry
// and manifest. A test that wants a fault replaces one of the three files afterwards and leaves
// the other two right.
Packages right_packages(const CatalogueFixture::Tool& tool) {
  const std::string version = tool.manifest["version"];
  const std::string bundle = tool.entry["bundle_name"];
  return Packages{.files = {{"windows x64", make_installer(tool.entry["name"], version, "payload of " + version)},
                            {"macos x86_64", make_image(bundle, version)},
                            {"macos arm64", make_image(bundle, version)}}};
}

// Signs each package's size and checksum into the tool's manifest and serves the files at their urls.
void offer(CatalogueFixture& catalogue, CatalogueFixture::Tool& tool, const Packages& packages) {
  for (Json& row : tool.manifest["artifacts"]) {
    // A row with platform "macos" and architecture "arm64" looks up "macos arm64"; a pair without
    // a file throws out_of_range.
    const std::string pair = row["platform"].get<std::string>() + " " + row["architecture"].get<std::string>();
    const std::string& bytes = packages.files.at(pair);
    // These values change the manifest in memory only. The caller must still publish, and may
    // first alter a field again to make the manifest disagree with the served bytes.
    row["size"] = bytes.size();
    row["sha256"] = sha256_hex(bytes);
    catalogue.server.serve(row["url"].get<std::string>().substr(catalogue.server.base().size()), bytes);
  }
}

// Standard checks name the server's base as the list and trust the catalogue's own key and the
// test authority. Further options such as "--json" go at the end.
Finished run_check(const CatalogueFixture& catalogue, const std::string& ca_file, std::vector<std::string> more = {}) {
  std::vector<std::string> arguments{
      "check", "--list", catalogue.server.base(), "--key", catalogue.list_key.public_key(), "--ca", ca_file};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return testing::run_to_end(kCheckTool, arguments);
}

// 10240 as "10,240", as the report writes sizes.
std::string with_commas(std::uint64_t number) {
  std::string digits = std::to_string(number);
  // Working from the right keeps the positions still to come valid. For 1234567 a comma goes in at
  // 4, giving "1234,567", then at 1, giving "1,234,567"; the next position is 1 and the loop
  // stops. A number of three digits or fewer is left as it is.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// The file lives only as long as `dir`, so the folder must outlast the process that is given this
// path. Calling it again for the same folder writes the same text over it.
std::string ca_file_in(const TempDir& dir) {
  const std::filesystem::path file = dir.path() / "ca.pem";
  write_file(file, HttpsServer::ca_pem());
  return file.string();
}

// A row of the JSON report as "{check} {id} {platform} {architecture}" -> its message, or "ok".
std::map<std::string, std::string> rows_of(const Json& report) {
  std::map<std::string, std::string> rows;
  for (const Json& row : report["rows"]) {
    // A row about a whole document has no text for its platform and architecture, and "-" stands
    // in for them, which gives keys such as "manifest name - -".
    const auto text = [&](const char* name) { return row[name].is_string() ? row[name].get<std::string>() : "-"; };
    const std::string key = text("check") + " " + text("id") + " " + text("platform") + " " + text("architecture");
    rows[key] = row["ok"].get<bool>() ? "ok" : text("message");
  }
  return rows;
}

TEST(ReleaseCheck, EverythingRightPassesWithALinePerPackage) {
  CatalogueFixture catalogue;
  const TempDir dir;
  auto& tool = catalogue.add_tool("vantor", "1.4.0");
  offer(catalogue, tool, right_packages(tool));
  catalogue.publish();

  const Finished finished = run_check(catalogue, ca_file_in(dir));
  EXPECT_EQ(finished.status, 0) << finished.err;
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> split;
    for (std::size_t start = 0; start < finished.out.size(); start = finished.out.find('\n', start) + 1) {
      split.push_back(finished.out.substr(start, finished.out.find('\n', start) - start));
    }
    return split;
  }();
  ASSERT_EQ(lines.size(), 4u) << finished.out;
  EXPECT_TRUE(lines[0].starts_with("ok  vantor  1.4.0  windows  x64     vantor-1.4.0-Windows-x64.msi  ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("ok  vantor  1.4.0  macos    x86_64  vantor-macOS-x86_64.dmg       ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("ok  vantor  1.4.0  macos    arm64   vantor-1.4.0-macOS-arm64.dmg  ")) << lines[2];
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint64_t size = tool.manifest["artifacts"][i]["size"].get<std::uint64_t>();
    EXPECT_TRUE(lines[i].ends_with("  " + with_commas(size) + " bytes")) << lines[i];
  }
  EXPECT_EQ(lines[3], "3 packages checked, 0 failed.");
  // Standard error is no terminal here: one line per package.
  EXPECT_EQ(std::ranges::count(finished.err, '\n'), 3) << finished.err;
  EXPECT_NE(finished.err.find("quillbeat-sign: 3 of 3 ok vantor"), std::string::npos) << finished.err;

  // One package is one, in the last line as in the progress line.
  CatalogueFixture single;
  auto& lone = single.add_tool("lone", "1.4.0");
  offer(single, lone, right_packages(lone));
  lone.manifest["artifacts"].erase(2);
  lone.manifest["artifacts"].erase(1);
  single.publish();
  // By its base address under the name preview gives it.
  const Finished one = testing::run_to_end(kCheckTool, {"check", "--base", single.server.base(), "--key",
                                                        single.list_key.public_key(), "--ca", ca_file_in(dir)});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_TRUE(one.out.ends_with("\n1 package checked, 0 failed.\n")) << one.out;
  EXPECT_EQ(one.err, "quillbeat-sign: 1 of 1 ok lone windows x64 lone-1.4.0-Windows-x64.msi\n");

  // A list the program would refuse leaves nothing to check: its message, the key its signature was
  // checked with, and no report.
  const testing::SigningKey stranger;
  const Finished refused =
      testing::run_to_end(kCheckTool, {"check", "--list", catalogue.server.base() + "/latest-stable.json", "--key",
                                       stranger.public_key(), "--ca", ca_file_in(dir)});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "quillbeat-sign: The signed list is missing, unsigned or invalid. Nothing was accepted.\nquillbeat-sign: "
            "the signature does not verify with the list key given with --key " +
                stranger.public_key() + "\n");

  // No folder for the downloads: a sentence, not an abort.
  const Finished homeless = testing::run_to_end(
      "/usr/bin/env", {"TMPDIR=" + (dir.path() / "missing").string(), kCheckTool.string(), "check", "--list",
                       catalogue.server.base(), "--key", catalogue.list_key.public_key(), "--ca", ca_file_in(dir)});
  EXPECT_EQ(homeless.status, 1);
  EXPECT_EQ(homeless.out, "");
  EXPECT_TRUE(homeless.err.starts_with("quillbeat-sign: cannot find a folder for the downloads: ")) << homeless.err;
}

// The tool as built for this computer, whose hdiutil and plutil are macOS's own: it checks a macOS
// image with the programs the maker names, and without them says so on the image's row, not FAIL.
TEST(ReleaseCheck, ImagesAreOpenedWithTheProgramsNamedOrSaidNotCheckedHere) {
  CatalogueFixture catalogue;
  const TempDir dir;
  auto& tool = catalogue.add_tool("vantor", "1.4.0");
  Packages packages = right_packages(tool);
  packages.files["macos arm64"] = make_image(tool.entry["bundle_name"], "1.3.0");
  offer(catalogue, tool, packages);
  catalogue.publish();
  const std::filesystem::path built_tool = std::filesystem::path(QUILLBEAT_BIN_DIR) / "quillbeat-sign";
  const std::vector<std::string> check{
      "check", "--list", catalogue.server.base(), "--key", catalogue.list_key.public_key(), "--ca", ca_file_in(dir)};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> arguments = check;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return testing::run_to_end(built_tool, arguments);
  };
  const std::string missing = (dir.path() / "no-hdiutil").string();
  const std::string not_here = "  not checked on this computer: " + missing +
                               " cannot be run here; name programs that open macOS images with --hdiutil and --plutil.";

  const Finished unopened = with({"--hdiutil", missing});
  EXPECT_EQ(unopened.status, 0) << unopened.err;
  EXPECT_NE(unopened.out.find("ok  vantor  1.4.0  windows  x64 "), std::string::npos) << unopened.out;
  EXPECT_NE(unopened.out.find("--  vantor  1.4.0  macos    x86_64  vantor-macOS-x86_64.dmg"), std::string::npos)
      << unopened.out;
  EXPECT_NE(unopened.out.find(" bytes" + not_here + "\n--  vantor  1.4.0  macos    arm64 "), std::string::npos)
      << unopened.out;
  EXPECT_TRUE(unopened.out.ends_with("\n3 packages checked, 0 failed.\n")) << unopened.out;
  const Finished as_json = with({"--hdiutil", missing, "--json"});
  const Json report = Json::parse(as_json.out);
  EXPECT_EQ(report["rows"][1]["ok"], true);
  EXPECT_EQ(report["rows"][1]["not_checked"], not_here.substr(2));
  EXPECT_EQ(report["rows"][0]["not_checked"], nullptr);

  // With the stand-ins named, the images are opened: the arm64 one holds the wrong version.
  const Finished opened =
      with({"--hdiutil", testing::standin("hdiutil").string(), "--plutil", testing::standin("plutil").string()});
  EXPECT_EQ(opened.status, 1) << opened.err;
  EXPECT_NE(opened.out.find("ok    vantor  1.4.0  macos    x86_64"), std::string::npos) << opened.out;
  EXPECT_NE(opened.out.find("FAIL  vantor  1.4.0  macos    arm64"), std::string::npos) << opened.out;
  EXPECT_NE(opened.out.find("is version 1.3.0; the manifest says 1.4.0."), std::string::npos) << opened.out;
  EXPECT_TRUE(opened.out.ends_with("\n3 packages checked, 1 failed.\n")) << opened.out;
}

// A details link the program would not open fails the tool's details row, against the build's sites
// or those given with --sites.
TEST(ReleaseCheck, DetailsLinksMustBeOnTheSites) {
  CatalogueFixture catalogue;
  const TempDir dir;
  auto& tool = catalogue.add_tool("vantor", "1.4.0");
  tool.details["site"] = "https://vantor.elsewhere.example/";
  offer(catalogue, tool, right_packages(tool));
  catalogue.publish();

  const Finished built_sites = run_check(catalogue, ca_file_in(dir), {"--json"});
  EXPECT_EQ(built_sites.status, 1) << built_sites.err;
  EXPECT_EQ(rows_of(Json::parse(built_sites.out))["details vantor - -"],
            "the details' site https://vantor.elsewhere.example/ is not on the sites of the build (quillbeat.app, "
            "vantor.app, mellic.app, torvish.app); a person following it reads \"That address is not one of the "
            "Quillbeat sites.\".");
  const Finished given_sites =
      run_check(catalogue, ca_file_in(dir), {"--json", "--sites", "elsewhere.example;vantor.app"});
  EXPECT_EQ(given_sites.status, 0) << given_sites.out;
  EXPECT_EQ(rows_of(Json::parse(given_sites.out)).count("details vantor - -"), 0u) << given_sites.out;
}

TEST(ReleaseCheck, EachFaultIsReportedOnItsOwnRowAndTheRestIsStillChecked) {
  CatalogueFixture catalogue;
  const TempDir dir;
  const std::string base = catalogue.server.base();
  struct Case {
    std::string id;
    std::function<void(CatalogueFixture::Tool&, Packages&)> before_signing;  // changes the files or documents
    std::function<void(CatalogueFixture::Tool&)> after_signing;              // changes the manifest after offer
    std::map<std::string, std::string> failures;                             // row key -> message
  };
  std::vector<Case> cases = {
      {"right", nullptr, nullptr, {}},
      {"size",
       nullptr,
       [](CatalogueFixture::Tool& tool) {
         tool.manifest["artifacts"][1]["size"] = tool.manifest["artifacts"][1]["size"].get<std::uint64_t>() + 32;
       },
       {{"package size macos x86_64", "SIZE"}}},
      {"checksum",
       nullptr,
       [](CatalogueFixture::Tool& tool) { tool.manifest["artifacts"][2]["sha256"] = std::string(64, 'b'); },
       {{"package checksum macos arm64", "SHA"}}},
      {"name",
       nullptr,
       [](CatalogueFixture::Tool& tool) { tool.manifest["artifacts"][0]["filename"] = "name-1.4-Windows-x64.msi"; },
       {{"manifest name - -", "The app's signed manifest has an invalid package file name. Refused."},
        {"package name windows x64",
         "the name is not allowed for windows x64 at version 1.4.0; it must be name-1.4.0-Windows-x64.msi or "
         "name-Windows-x64.msi."}}},
      {"gone",
       nullptr,
       [&](CatalogueFixture::Tool& tool) { tool.manifest["artifacts"][2]["url"] = base + "/packages/nowhere.dmg"; },
       {{"package gone macos arm64", "Could not fetch from 127.0.0.1: it answered with status 404."}}},
      {"no-bundle",
       [](CatalogueFixture::Tool&, Packages& packages) {
         packages.files["macos x86_64"] = make_image("Other.app", "1.4.0");
       },
       nullptr,
       {{"package no-bundle macos x86_64", "the image does not hold Tool no-bundle.app at its top."}}},
      {"link",
       [](CatalogueFixture::Tool&, Packages& packages) {
         const TempDir folder;
         std::filesystem::create_directories(folder.path() / "elsewhere");
         testing::write_bundle(folder.path() / "elsewhere", "Tool link.app", "1.4.0");
         std::filesystem::create_directory_symlink("elsewhere/Tool link.app", folder.path() / "Tool link.app");
         packages.files["macos arm64"] = testing::pack_image(folder.path());
       },
       nullptr,
       {{"package link macos arm64",
         "the image holds a link in place of Tool link.app; it must be the bundle's folder itself."}}},
      {"bundle-behind",
       [](CatalogueFixture::Tool&, Packages& packages) {
         packages.files["macos x86_64"] = make_image("Tool bundle-behind.app", "1.3.0");
       },
       nullptr,
       {{"package bundle-behind macos x86_64", "Tool bundle-behind.app is version 1.3.0; the manifest says 1.4.0."}}},
      {"msi-behind",
       [](CatalogueFixture::Tool&, Packages& packages) {
         packages.files["windows x64"] = make_installer("Tool msi-behind", "1.3.0", "old");
       },
       nullptr,
       {{"package msi-behind windows x64",
         "the installer's ProductVersion is 1.3.0 (ProductName \"Tool msi-behind\"); the manifest says 1.4.0."}}},
      {"not-msi",
       [](CatalogueFixture::Tool&, Packages& packages) {
         packages.files["windows x64"] = std::string(5000, 'M') + "not an installer";
       },
       nullptr,
       {{"package not-msi windows x64", "the file is not a Windows Installer database."}}},
      {"no-identifier",
       [](CatalogueFixture::Tool&, Packages& packages) {
         const TempDir folder;
         testing::write_bundle(folder.path(), "Tool no-identifier.app", "1.4.0");
         write_file(folder.path() / "Tool no-identifier.app/Contents/Info.plist",
                    R"({"CFBundleShortVersionString":"1.4.0"})");
         packages.files["macos x86_64"] = testing::pack_image(folder.path());
       },
       nullptr,
       {{"package no-identifier macos x86_64",
         "Tool no-identifier.app has no CFBundleIdentifier in Contents/Info.plist."}}},
      // "1.+4.0" is 1.4.0 to the install, which compares the parts as numbers.
      {"plus",
       [](CatalogueFixture::Tool&, Packages& packages) {
         packages.files["macos arm64"] = make_image("Tool plus.app", "1.+4.0");
       },
       nullptr,
       {}},
      {"stale",
       [](CatalogueFixture::Tool& tool, Packages&) { tool.details["version"] = "1.3.0"; },
       nullptr,
       {{"details stale - -", "the details say version 1.3.0; the manifest says 1.4.0."}}},
      {"other-id",
       [](CatalogueFixture::Tool& tool, Packages&) { tool.details["app_id"] = "vantor"; },
       nullptr,
       {{"details other-id - -", "the details are for app_id vantor; the entry's id is other-id."}}},
      {"refused",
       nullptr,
       [](CatalogueFixture::Tool& tool) { tool.manifest["format_version"] = 2; },
       {{"manifest refused - -", "The app's signed manifest has an unsupported format. Refused."}}},
  };
  for (Case& c : cases) {
    auto& tool = catalogue.add_tool(c.id, "1.4.0");
    Packages packages = right_packages(tool);
    if (c.before_signing) c.before_signing(tool, packages);
    offer(catalogue, tool, packages);
    if (c.after_signing) c.after_signing(tool);
  }
  catalogue.publish();

  // The size sentence quotes the file's own length.
  const auto& sized = catalogue.tool("size").manifest["artifacts"][1];
  const std::uint64_t listed = sized["size"].get<std::uint64_t>();
  cases[1].failures["package size macos x86_64"] =
      "the file is " + with_commas(listed - 32) + " bytes; the manifest says " + with_commas(listed) + ".";

  const Finished finished = run_check(catalogue, ca_file_in(dir), {"--json"});
  EXPECT_EQ(finished.status, 1) << finished.err;
  const std::optional<Json> report = parse_json_strict(finished.out);
  ASSERT_TRUE(report.has_value()) << finished.out;
  const auto rows = rows_of(*report);

  std::size_t failed = 0;
  for (const Case& c : cases) {
    for (const std::string pair : {"windows x64", "macos x86_64", "macos arm64"}) {
      const std::string key = "package " + c.id + " " + pair;
      SCOPED_TRACE(key);
      ASSERT_TRUE(rows.contains(key)) << finished.out;
      const auto expected = c.failures.find(key);
      if (expected == c.failures.end()) {
        EXPECT_EQ(rows.at(key), "ok");
      } else if (expected->second == "SHA") {
        EXPECT_TRUE(rows.at(key).starts_with("the file's SHA-256 is ")) << rows.at(key);
        EXPECT_TRUE(rows.at(key).ends_with("; the manifest says " + std::string(64, 'b') + ".")) << rows.at(key);
      } else {
        EXPECT_EQ(rows.at(key), expected->second);
      }
    }
    for (const auto& [key, message] : c.failures) {
      if (key.starts_with("package ")) continue;
      EXPECT_EQ(rows.count(key) ? rows.at(key) : "(no row)", message) << key;
    }
    failed += c.failures.size();
  }
  EXPECT_EQ((*report)["failed"], failed);
  EXPECT_EQ((*report)["checked"], (*report)["rows"].size());
  EXPECT_EQ((*report)["rows"].size(), rows.size());
}

// The files and folders under `temp` with their sizes (0 for a folder), as far as they can be read
// while the check adds and removes them.
std::vector<std::pair<std::filesystem::path, std::uintmax_t>> items_in(const std::filesystem::path& temp) {
  std::vector<std::pair<std::filesystem::path, std::uintmax_t>> items;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator item(temp, error), end; !error && item != end;
       item.increment(error)) {
    std::error_code ignored;
    const std::uintmax_t size = item->is_regular_file(ignored) ? item->file_size(ignored) : 0;
    items.emplace_back(item->path(), size == static_cast<std::uintmax_t>(-1) ? 0 : size);
  }
  return items;
}

// How a check ended, in words a failure can show: "ended by signal N" or "exited with N".
std::string ending(testing::ChildProcess& check, std::chrono::milliseconds limit) {
  const int status = check.finish(limit);
  if (status >= 0) return "exited with " + std::to_string(status);
  return "ended by signal " + std::to_string(check.end_signal());
}

// Any file the check left in its temporary folder.
std::string left_in(const std::filesystem::path& temp) {
  std::string left;
  for (const auto& [path, size] : items_in(temp)) left += path.string() + " ";
  return left;
}

// Ctrl-C ends a check promptly whenever it comes: at its very start, while it reads the documents
// (there being nothing to clear up), while it downloads, after it has stopped its downloads and removed
// them with its folder, even when a download has stalled; a second Ctrl-C ends it at once and still
// removes its folder. Every way it ends as a program ended by SIGINT and reports nothing.
TEST(ReleaseCheck, AnInterruptedCheckEndsPromptlyAndLeavesNoFiles) {
  CatalogueFixture catalogue;
  const TempDir dir;
  auto& tool = catalogue.add_tool("vantor", "1.4.0");
  offer(catalogue, tool, right_packages(tool));
  // The installer drips (1 KiB every 200 ms), or stalls after its first KiB, so its download is still
  // running when the signal comes.
  const std::string url = tool.manifest["artifacts"][0]["url"];
  auto installer =
      std::make_shared<const std::string>(make_installer("Tool vantor", "1.4.0", std::string(40'000, 'p')));
  tool.manifest["artifacts"][0]["size"] = installer->size();
  tool.manifest["artifacts"][0]["sha256"] = sha256_hex(*installer);
  HttpsServer& server = catalogue.server;
  auto stalls = std::make_shared<std::atomic<bool>>(false);
  server.handle(url.substr(server.base().size()),
                [installer, stalls, &server](const httplib::Request&, httplib::Response& response) {
                  response.set_content_provider(
                      installer->size(), "application/octet-stream",
                      [installer, stalls, &server](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        if (offset > 0 && !server.pause(*stalls ? 60s : 200ms)) return false;
                        return sink.write(installer->data() + offset, std::min<std::size_t>(length, 1024));
                      });
                });
  catalogue.publish();
  const std::filesystem::path temp = dir.path() / "temp";
  std::filesystem::create_directory(temp);
  const std::vector<std::string> arguments{
      "check", "--list", server.base(), "--key", catalogue.list_key.public_key(), "--ca", ca_file_in(dir)};
  const auto installer_arrives = [&] {
    return std::ranges::any_of(items_in(temp),
                               [](const auto& item) { return item.first.extension() == ".msi" && item.second > 0; });
  };

  enum class When { kAtStart, kReading, kDownloading, kStalled, kStalledTwice };
  struct Case {
    std::string name;
    When when;
    std::chrono::milliseconds within;  // from the first signal to the end
  };
  // Under the sanitizers on a busy machine a start or an end takes its time; the bounds still tell
  // an end on the signal from one on a time-out (a stalled download's low-speed limit is a minute).
  const std::vector<Case> cases = {
      {"at its start", When::kAtStart, 10s},
      {"while reading", When::kReading, 5s},
      {"while downloading", When::kDownloading, 5s},
      {"while a download stalls", When::kStalled, 3s},
      {"twice while a download stalls", When::kStalledTwice, 3s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *stalls = c.when == When::kStalled || c.when == When::kStalledTwice;
    server.set_delay(c.when == When::kReading ? 60s : 0ms);
    const std::size_t requests_before = server.requests();
    testing::ChildProcess check(kCheckTool, arguments, {"TMPDIR=" + temp.string()});
    const auto started = std::chrono::steady_clock::now();
    if (c.when == When::kReading) {
      // The list was asked for: the check is reading, with its signals held.
      while (server.requests() == requests_before && std::chrono::steady_clock::now() - started < 20s) {
        std::this_thread::sleep_for(5ms);
      }
      ASSERT_GT(server.requests(), requests_before) << "the check never asked for the list";
    } else if (c.when != When::kAtStart) {
      while (!installer_arrives() && std::chrono::steady_clock::now() - started < 20s) {
        std::this_thread::sleep_for(20ms);
      }
      ASSERT_TRUE(installer_arrives()) << "the installer's download never began";
      if (*stalls) std::this_thread::sleep_for(300ms);  // well into the stall
    }
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(check.pid(), SIGINT), 0);
    if (c.when == When::kStalledTwice) {
      std::this_thread::sleep_for(100ms);
      ::kill(check.pid(), SIGINT);  // it may have ended already
    }
    EXPECT_EQ(ending(check, 30s), "ended by signal " + std::to_string(SIGINT));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, c.within);
    EXPECT_TRUE(check.lines().empty()) << check.lines().front();
    EXPECT_EQ(left_in(temp), "") << "the check's folder was left behind";
  }
  server.set_delay(0ms);
}

// A server that answers a package with more than its row, without end, or at a drip: the check stores
// no byte past the row's size, names the real size where it can count it, and gives each package no
// more than its whole-download budget (in the test copy 3 seconds and the size at 16 KiB a second).
TEST(ReleaseCheck, AHostileServerCanNeitherFillTheDiskNorHoldTheCheck) {
  CatalogueFixture catalogue;
  const TempDir dir;
  HttpsServer& server = catalogue.server;
  constexpr std::uint64_t kRowSize = 10'240;
  constexpr std::size_t kLonger = std::size_t{4} << 20;
  const std::string budget_sentence =
      "the download did not end within 3 seconds, the time a package of 10,240 bytes is given.";
  struct Case {
    std::string id;
    std::function<void(httplib::Response&)> answer;
    std::vector<std::string> failures;  // any of these
  };
  const auto piece = std::make_shared<const std::string>(64 << 10, 'x');
  const std::vector<Case> cases = {
      {"longer",
       [piece, &server](httplib::Response& response) {
         // A mebibyte, a pause long enough to see what was stored, then the rest.
         response.set_content_provider(kLonger, "application/octet-stream",
                                       [piece, &server](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset == (std::size_t{1} << 20) && !server.pause(500ms)) return false;
                                         return sink.write(piece->data(), piece->size());
                                       });
       },
       {"the file is 4,194,304 bytes; the manifest says 10,240."}},
      {"endless",
       [piece](httplib::Response& response) {
         response.set_chunked_content_provider(
             "application/octet-stream",
             [piece](std::size_t, httplib::DataSink& sink) { return sink.write(piece->data(), piece->size()); });
       },
       {"the file is more than 1,073,741,824 bytes; the manifest says 10,240.", budget_sentence}},
      {"drip",
       [piece, &server](httplib::Response& response) {
         // About 3 KB a second, for ever: faster than the fetcher's low-speed limit.
         response.set_chunked_content_provider("application/octet-stream",
                                               [piece, &server](std::size_t, httplib::DataSink& sink) {
                                                 return server.pause(300ms) && sink.write(piece->data(), 1024);
                                               });
       },
       {budget_sentence}},
  };
  for (const Case& c : cases) {
    auto& tool = catalogue.add_tool(c.id, "1.4.0");
    offer(catalogue, tool, right_packages(tool));
    Json& row = tool.manifest["artifacts"][0];
    row["size"] = kRowSize;
    server.handle(row["url"].get<std::string>().substr(server.base().size()),
                  [answer = c.answer](const httplib::Request&, httplib::Response& response) { answer(response); });
  }
  catalogue.publish();

  const std::filesystem::path temp = dir.path() / "temp";
  std::filesystem::create_directory(temp);
  std::atomic<bool> checking{true};
  std::atomic<std::uintmax_t> largest{0};
  std::thread watcher([&] {
    while (checking) {
      for (const auto& [path, size] : items_in(temp)) largest = std::max<std::uintmax_t>(largest, size);
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto started = std::chrono::steady_clock::now();
  testing::ChildProcess check(
      kCheckTool,
      {"check", "--list", server.base(), "--key", catalogue.list_key.public_key(), "--ca", ca_file_in(dir), "--json"},
      {"TMPDIR=" + temp.string()});
  const int status = check.finish(90s);
  const auto took = std::chrono::steady_clock::now() - started;
  checking = false;
  watcher.join();

  EXPECT_EQ(status, 1);
  EXPECT_LT(took, 60s);
  EXPECT_LE(largest.load(), kRowSize) << "bytes past the row were stored";
  std::string out;
  for (const std::string& line : check.lines()) out += line + "\n";
  const std::optional<Json> report = parse_json_strict(out);
  ASSERT_TRUE(report.has_value()) << out;
  const auto rows = rows_of(*report);
  for (const Case& c : cases) {
    const std::string key = "package " + c.id + " windows x64";
    ASSERT_TRUE(rows.contains(key)) << out;
    EXPECT_NE(std::ranges::find(c.failures, rows.at(key)), c.failures.end()) << key << ": " << rows.at(key);
    EXPECT_EQ(rows.at("package " + c.id + " macos arm64"), "ok");
  }
}

// A round trip: the tool describes three files, its output becomes the manifest's package list
// unchanged, and the check must then accept what is served.
TEST(PackageRows, RowsMadeFromTheFilesSignServeAndCheckClean) {
  CatalogueFixture catalogue;
  const TempDir dir;
  auto& tool = catalogue.add_tool("vantor", "1.4.0");
  // The map sorts by bytes, which settles the order of the arguments: "1" comes before "m" and "W"
  // before "m", so the Windows installer is first, then the ARM image, then the Intel one.
  const std::map<std::string, std::string> files = {
      {"vantor-1.4.0-Windows-x64.msi", make_installer("Vantor", "1.4.0", "the tool")},
      {"vantor-macOS-x86_64.dmg", make_image("Tool vantor.app", "1.4.0")},
      {"vantor-1.4.0-macOS-arm64.dmg", make_image("Tool vantor.app", "1.4.0")},
  };
  std::vector<std::string> arguments{
      "package-rows", "--prefix", "vantor", "--version", "1.4.0", "--base", catalogue.server.base() + "/files/"};
  for (const auto& [name, bytes] : files) {
    write_file(dir.path() / "out" / name, bytes);
    arguments.push_back((dir.path() / "out" / name).string());
    // The path has to equal what the tool will build from the base given above, "/files/" followed
    // by the file's name, or the later check would find nothing at the url.
    catalogue.server.serve("/files/" + name, bytes);
  }
  const Finished rows = testing::run_to_end(kCheckTool, arguments);
  ASSERT_EQ(rows.status, 0) << rows.err;
  const std::optional<Json> artifacts = parse_json_strict(rows.out);
  ASSERT_TRUE(artifacts.has_value()) << rows.out;
  ASSERT_EQ(artifacts->size(), 3u);
  const Json& first = (*artifacts)[0];  // the files in the order given: by name
  EXPECT_EQ(first["platform"], "windows");
  EXPECT_EQ(first["architecture"], "x64");
  EXPECT_EQ(first["filename"], "vantor-1.4.0-Windows-x64.msi");
  EXPECT_EQ(first["size"], files.at("vantor-1.4.0-Windows-x64.msi").size());
  EXPECT_EQ(first["sha256"], sha256_hex(files.at("vantor-1.4.0-Windows-x64.msi")));
  // The base was given with a closing slash, and the url must not have two.
  EXPECT_EQ(first["url"], catalogue.server.base() + "/files/vantor-1.4.0-Windows-x64.msi");

  // No field is corrected by hand here, so a wrong size, checksum or url in the tool's output
  // would fail the check that follows.
  tool.manifest["artifacts"] = *artifacts;
  catalogue.publish();
  const Finished checked = run_check(catalogue, ca_file_in(dir));
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  // The newline in front ties the match to the start of the line, so a count such as "13 packages"
  // would not pass.
  EXPECT_TRUE(checked.out.ends_with("\n3 packages checked, 0 failed.\n")) << checked.out;
}

TEST(PackageRows, AFileWhoseNameFitsNoPairIsRefusedWithTheAllowedForms) {
  const TempDir dir;
  const std::string wrong = (dir.path() / "vantor-1.4.0-macOS-x86_64.dmg").string();
  write_file(wrong, "image");
  const std::string right = (dir.path() / "vantor-Windows-x64.msi").string();
  write_file(right, "installer");
  const std::vector<std::string> options{
      "package-rows", "--prefix", "vantor", "--version", "1.4.0", "--base", "https://downloads.example.org/vantor"};
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(), {right, wrong});
  const Finished refused = testing::run_to_end(kCheckTool, arguments);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "quillbeat-sign: vantor-1.4.0-macOS-x86_64.dmg is not an allowed package name for vantor 1.4.0; allowed "
            "are windows x64: vantor-1.4.0-Windows-x64.msi or vantor-Windows-x64.msi; macos x86_64: "
            "vantor-1.4.0-macOS-x64.dmg or vantor-macOS-x86_64.dmg; macos arm64: vantor-1.4.0-macOS-arm64.dmg or "
            "vantor-macOS-arm64.dmg\n");

  arguments = options;
  arguments.push_back(right);
  const Finished one = testing::run_to_end(kCheckTool, arguments);
  EXPECT_EQ(one.status, 0) << one.err;
  const std::optional<Json> rows = parse_json_strict(one.out);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ((*rows)[0]["url"], "https://downloads.example.org/vantor/vantor-Windows-x64.msi");

  for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
           {"package-rows", "--prefix", "vantor", "--version", "1.4.0", "--base", "https://a.example"},
           {"package-rows", "--prefix", "vantor", "--base", "https://a.example", right},
           {"package-rows", "--prefix", "vantor", "--prefix", "v", "--version", "1.4.0", "--base", "https://a", right},
           {"check", "--list", "https://127.0.0.1:9"},
           {"check", "--list", "https://127.0.0.1:9", "--key", "k", "--json", "--json"},
           {"check", "--list", "https://127.0.0.1:9", "--key", "k", "--proxy", "p"},
           {"check", "--list", "https://127.0.0.1:9", "--base", "https://127.0.0.1:9", "--key", "k"},
           {"check", "--key", "k"},
       }) {
    const Finished outcome = testing::run_to_end(kCheckTool, usage);
    EXPECT_EQ(outcome.status, 2) << usage[0] << " " << usage.size();
    EXPECT_NE(outcome.err.find("usage: quillbeat-sign " + usage[0]), std::string::npos) << outcome.err;
  }
}

// package-rows reads only regular files, so a pipe named like a package is refused rather than waited
// on, and takes only a prefix a catalogue entry may have.
TEST(PackageRows, OnlyRegularFilesAndAPrefixTheCatalogueAllows) {
  const TempDir dir;
  const std::filesystem::path pipe = dir.path() / "vantor-Windows-x64.msi";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string image = (dir.path() / "vantor-macOS-arm64.dmg").string();
  write_file(image, "image");
  struct Case {
    std::string prefix;
    std::string file;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"vantor", pipe.string(), "quillbeat-sign: " + pipe.string() + " is not a regular file\n"},
      {"van tor", image,
       "quillbeat-sign: the prefix van tor is not one a catalogue entry may have: 1 to 40 letters, digits or \"-\"\n"},
      {"vantor/..", image,
       "quillbeat-sign: the prefix vantor/.. is not one a catalogue entry may have: 1 to 40 letters, digits or "
       "\"-\"\n"},
      {std::string(41, 'v'), image,
       "quillbeat-sign: the prefix " + std::string(41, 'v') +
           " is not one a catalogue entry may have: 1 to 40 letters, digits or \"-\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix + " " + c.file);
    // A check that waits is ended after 20 seconds (status 124).
    const Finished refused =
        testing::run_to_end("/usr/bin/timeout", {"20", kCheckTool.string(), "package-rows", "--prefix", c.prefix,
                                                 "--version", "1.4.0", "--base", "https://a.example/v", c.file});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, c.err);
  }
}

// Both allowed names of one pair would make a manifest the program refuses ("lists a platform twice").
TEST(PackageRows, TwoFilesForOnePairAreRefusedRatherThanPrinted) {
  const TempDir dir;
  const std::string versioned = (dir.path() / "vantor-1.4.0-Windows-x64.msi").string();
  const std::string plain = (dir.path() / "vantor-Windows-x64.msi").string();
  const std::string image = (dir.path() / "vantor-macOS-arm64.dmg").string();
  write_file(versioned, "installer");
  write_file(plain, "installer too");
  write_file(image, "image");
  // The image stands between the two installers, so the clash has to be found even when the files
  // are not next to each other in the arguments.
  const Finished refused =
      testing::run_to_end(kCheckTool, {"package-rows", "--prefix", "vantor", "--version", "1.4.0", "--base",
                                       "https://downloads.example.org/vantor", versioned, image, plain});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  // The file that came later is named first, followed by the one that already held the pair.
  EXPECT_EQ(refused.err,
            "quillbeat-sign: vantor-Windows-x64.msi and vantor-1.4.0-Windows-x64.msi are both packages for windows "
            "x64; a manifest lists one package per platform and architecture\n");
}

}  // namespace
}  // namespace quillbeat
