/*
 * Checks the JSON that build_snapshot makes from the stored settings, the signed catalogue and the
 * bundles in the install folder. The fixture gives each test a temporary HOME and a data folder
 * with stored settings. A test then shapes and publishes a catalogue, puts bundles where the
 * program will look, and builds the snapshot with a context naming the platform. Catalogue changes
 * have to come before publish, and bundles before build_snapshot. HOME and the working folder
 * belong to the whole process, so these tests cannot run side by side in one process.
 */
#include "lib/commands/snapshot.h"

#include "core/build_config.h"
#include "lib/commands/settings_store.h"
#include "support/catalogue_fixture.h"
#include "support/scoped_env.h"
#include "support/standins.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using testing::CatalogueFixture;
using testing::TempDir;
using testing::write_file;

// Gives the names in the object's own order, so comparing with a vector checks the order of
// members as well as their presence.
std::vector<std::string> member_names(const OrderedJson& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items()) names.push_back(name);
  return names;
}

// The plutil stand-in prints the "property list" file, which the tests write as JSON already.
const std::filesystem::path kPlistReader = testing::standin("plutil");

// The version is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
void install_bundle(const std::filesystem::path& root, const std::string& bundle, const std::string& version) {
  write_file(root / bundle / "Contents" / "Info.plist",
             R"({"CFBundleIdentifier":"app.test","CFBundleShortVersionString":")" + version + R"("})");
}

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    store_user_settings();
  }
  // The user location keeps the install folder inside the temporary HOME. The dark theme shows up
  // in the snapshot's settings, which proves that the stored file was read.
  void store_user_settings() {
    Settings settings;
    settings.install_location = InstallLocation::user;
    settings.theme = Theme::dark;
    ASSERT_TRUE(store_settings(data.path(), settings));
  }
  // Only names the folder. Nothing here creates it, so a test can check that build_snapshot does.
  std::filesystem::path root() const { return home.path() / "Applications"; }

  TempDir home;
  TempDir data;
};

TEST_F(Snapshot, WithoutAConnectionStillReportsSettingsPlatformFoldersAndVersion) {
  const OrderedJson snapshot = build_snapshot(data.path(), testing::unconnected_context("linux", "x86_64"));
  EXPECT_EQ(member_names(snapshot), (std::vector<std::string>{"catalogue_error", "apps", "settings", "platform",
                                                              "data_dir", "install_root", "version"}));
  EXPECT_EQ(snapshot["catalogue_error"], "This build is not connected to a catalogue yet, so it cannot list apps.");
  EXPECT_EQ(snapshot["apps"], OrderedJson::array());
  // Comparing the dumped text fixes the order of the members and the spelling of their values too.
  EXPECT_EQ(snapshot["settings"].dump(),
            R"({"keep_apps_updated":false,"channel":"stable","install_location":"user","start_at_login":false,)"
            R"("theme":"dark"})");
  EXPECT_EQ(snapshot["platform"], "linux x86_64");
  EXPECT_EQ(snapshot["data_dir"], data.path().string());
  EXPECT_EQ(snapshot["install_root"], root().string());
  EXPECT_EQ(snapshot["version"], build::kProgramVersion);
  EXPECT_TRUE(std::filesystem::is_directory(root())) << "the user folder is made even without a list";
}

TEST_F(Snapshot, ShowsEveryEnabledToolWithItsStatus) {
  CatalogueFixture catalogue;
  catalogue.add_tool("vantor", "2.0.0");                              // not installed
  catalogue.add_tool("mellic", "1.2.3");                              // installed 1.2.3-beta.2: up to date
  catalogue.add_tool("orlend", "10.0.0");                             // installed 2.0.0: update
  catalogue.add_tool("pasquen", "1.2.9");                             // installed 1.2.10: newer
  // add_tool returns the tool for further changes, which must be made before publish below.
  catalogue.add_tool("torvish", "1.0.0").entry["enabled"] = false;    // no row at all
  catalogue.add_tool("quenby", "1.0.0").manifest["version"] = "1.0";  // refused, installed 0.9.0
  // Without this address the vantor row must say has_info false, while mellic, which keeps its
  // own, says true.
  catalogue.tool("vantor").entry.erase("info_url");
  catalogue.publish();
  install_bundle(root(), "Tool mellic.app", "1.2.3-beta.2");
  install_bundle(root(), "Tool orlend.app", "2.0.0");
  // Version parts compare as numbers: 10 is above 9, so 1.2.10 is newer than the offered 1.2.9.
  // Compared as text it would wrongly look older.
  install_bundle(root(), "Tool pasquen.app", "1.2.10");
  install_bundle(root(), "Tool quenby.app", "0.9.0");
  // Something with the bundle's name exists, but it holds no property list, so the row must still
  // say not_installed.
  write_file(root() / "Tool vantor.app", "a file, not a bundle folder");

  const OrderedJson snapshot = build_snapshot(data.path(), catalogue.context("windows", "x86_64", kPlistReader));
  ASSERT_TRUE(snapshot["catalogue_error"].is_null()) << snapshot["catalogue_error"];
  EXPECT_EQ(snapshot["platform"], "windows x86_64");
  const OrderedJson& apps = snapshot["apps"];
  // Six tools were added and the disabled torvish gets no row, which leaves five. This is an
  // ASSERT because the checks below index up to apps[4].
  ASSERT_EQ(apps.size(), 5u);
  const std::vector<std::string> row_members = {"id",     "name",      "summary", "bundle_name", "has_info",
                                                "latest", "installed", "status",  "error",       "size"};
  // Every row has the same ten members in the same order. A value that is not known is null rather
  // than left out, as in the refused quenby row.
  for (const auto& row : apps) EXPECT_EQ(member_names(row), row_members) << row.dump();

  EXPECT_EQ(apps[0].dump(),
            R"({"id":"vantor","name":"Tool vantor","summary":"What vantor does.","bundle_name":"Tool vantor.app",)"
            R"("has_info":false,"latest":"2.0.0","installed":null,"status":"not_installed","error":null,)"
            R"("size":12345678})");
  EXPECT_EQ(apps[1]["status"], "up_to_date");
  EXPECT_EQ(apps[1]["installed"], "1.2.3-beta.2");
  EXPECT_EQ(apps[1]["has_info"], true);
  EXPECT_EQ(apps[2]["status"], "update_available");
  EXPECT_EQ(apps[3]["status"], "newer_installed");
  // A refused manifest costs the row only its latest version and size. The name and summary stay,
  // and the installed version is still read from disk.
  EXPECT_EQ(apps[4].dump(),
            R"({"id":"quenby","name":"Tool quenby","summary":"What quenby does.","bundle_name":"Tool quenby.app",)"
            R"("has_info":true,"latest":null,"installed":"0.9.0","status":"unavailable",)"
            R"("error":"The app's signed manifest has an unsupported version. Refused.","size":null})");
}

TEST_F(Snapshot, OnThisComputerEveryToolIsUnavailableWithTheNoPackageMessage) {
  CatalogueFixture catalogue;
  catalogue.add_tool("vantor", "3.1.0");
  catalogue.publish();
  const OrderedJson snapshot = build_snapshot(data.path(), catalogue.context("linux", "x86_64"));
  EXPECT_EQ(snapshot["apps"][0]["status"], "unavailable");
  // The message writes the architecture as x64 although the context calls it x86_64.
  EXPECT_EQ(snapshot["apps"][0]["error"], "Version 3.1.0 has no package for linux x64.");
}

TEST_F(Snapshot, AListThatCannotBeUsedBecomesTheCatalogueError) {
  CatalogueFixture catalogue;
  catalogue.add_tool("vantor");
  Json payload = catalogue.list_payload();
  // The channel is matched with its case, so one capital letter is enough for the whole list to be
  // turned down.
  payload["channel"] = "Stable";
  catalogue.publish(payload);
  const OrderedJson snapshot = build_snapshot(data.path(), catalogue.context());
  EXPECT_EQ(snapshot["catalogue_error"], "The signed list is for channel 'Stable', not 'stable'.");
  EXPECT_EQ(snapshot["apps"], OrderedJson::array());

  // Starts from a fresh payload, so the channel is right again. A usable list with nothing enabled
  // is not an error: catalogue_error is null and apps is empty.
  Json all_disabled = catalogue.list_payload();
  all_disabled["apps"][0]["enabled"] = false;
  catalogue.publish(all_disabled);
  const OrderedJson empty = build_snapshot(data.path(), catalogue.context());
  EXPECT_TRUE(empty["catalogue_error"].is_null());
  EXPECT_EQ(empty["apps"], OrderedJson::array());
}

TEST_F(Snapshot, WithoutAnAbsoluteHomeThereIsNoInstallFolderAndNothingIsLookedForOrMade) {
  CatalogueFixture catalogue;
  catalogue.add_tool("vantor", "2.0.0");
  catalogue.publish();
  // What a relative HOME, or none, would have found in the folder the program was started from.
  const TempDir working;
  // Two decoys at the offered version: one is found if an empty install folder is taken as the
  // working folder, the other if the relative HOME "home" is accepted. Either would turn the
  // status into up_to_date.
  install_bundle(working.path(), "Tool vantor.app", "2.0.0");
  install_bundle(working.path() / "home" / "Applications", "Tool vantor.app", "2.0.0");
  const auto old_working = std::filesystem::current_path();
  std::filesystem::current_path(working.path());
  // The empty optional stands for HOME being unset. Inside the loop `home` is this value and hides
  // the fixture's folder of the same name.
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>("home"), std::optional<std::string>("")}) {
    SCOPED_TRACE(home ? "HOME \"" + *home + "\"" : "HOME unset");
    const testing::ScopedEnv environment("HOME", home);
    const OrderedJson snapshot = build_snapshot(data.path(), catalogue.context("windows", "x86_64", kPlistReader));
    EXPECT_EQ(snapshot["install_root"], "");
    EXPECT_EQ(snapshot["apps"][0]["installed"], nullptr);
    EXPECT_EQ(snapshot["apps"][0]["status"], "not_installed");
  }
  // The loop uses EXPECT, so a failed check still reaches this line and later tests do not start
  // in the temporary folder.
  std::filesystem::current_path(old_working);
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(working.path())) {
    names.push_back(item.path().filename().string());
  }
  // Directory iteration has no fixed order. In byte order the capital T comes before the small h.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Tool vantor.app", "home"})) << "no Applications folder was made";
}

TEST_F(Snapshot, APropertyListProgramThatDoesNotEndCountsAsNotInstalledAndTheSnapshotStillComes) {
  using namespace std::chrono_literals;
  CatalogueFixture catalogue;
  catalogue.add_tool("vantor", "2.0.0");
  catalogue.publish();
  write_file(root() / "Tool vantor.app" / "Contents" / "Info.plist",
             "hang\n{\"CFBundleIdentifier\":\"app.test\",\"CFBundleShortVersionString\":\"2.0.0\"}");
  JobContext context = catalogue.context("windows", "x86_64", kPlistReader);
  context.mac.time_limits.property_list = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const OrderedJson snapshot = build_snapshot(data.path(), context);
  // Far above the 300 ms limit to allow for a slow machine, yet low enough to show that the
  // program was not waited for without end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(snapshot["apps"][0]["installed"], nullptr);
  EXPECT_EQ(snapshot["apps"][0]["status"], "not_installed");
}

}  // namespace
}  // namespace quillbeat
