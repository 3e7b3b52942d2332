/*
 * Runs install_tools against a catalogue served by a test server and checks both ways it answers:
 * the returned results and the events sent along the way. The fixture publishes four tools of
 * different standing, hands the job a temporary data folder and records what the sink receives.
 * The tests then vary the ids, the computer in the job context or the served list. A tool that
 * cannot be installed gets a failed result of its own, while a list that cannot be used fails the
 * job as a whole, with no events.
 */
#include "core/install/install.h"

#include "core/catalogue/manifest.h"
#include "support/catalogue_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillbeat {
namespace {

using testing::CatalogueFixture;

// The two vectors grow together, so index i in both belongs to the same event. The sink captures
// this, so the object must stay where it is for as long as the sink may be called.
struct Recorded {
  std::vector<std::string> names;
  std::vector<OrderedJson> payloads;
  EventSink sink() {
    return [this](std::string_view event, const OrderedJson& payload) {
      names.emplace_back(event);
      payloads.push_back(payload);
    };
  }
};

// vantor and mellic offer packages, orlend is disabled, pasquen's manifest is signed with the wrong key.
class InstallJob : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue.add_tool("vantor");
    catalogue.add_tool("mellic");
    catalogue.add_tool("orlend").entry["enabled"] = false;
    catalogue.add_tool("pasquen");
    catalogue.publish();
    // The manifest re-signed with the list key instead of the tool's own key.
    catalogue.server.serve("/manifests/pasquen.json", catalogue.list_key.envelope(catalogue.tool("pasquen").manifest));
  }

  std::expected<std::vector<InstallResult>, std::string> install(const std::vector<std::string>& ids,
                                                                 const JobContext& context) {
    return install_tools(ids, Settings{}, data.path(), context, recorded.sink());
  }

  CatalogueFixture catalogue;
  testing::TempDir data;
  Recorded recorded;
};

TEST_F(InstallJob, AnswersEachIdInRequestOrderAndSendsEachResultFirst) {
  // Ids are matched exactly: Vantor differs from vantor only in letter case and is answered as
  // unknown. The repeated vantor is not merged with the first, so six ids give six results.
  const auto results = install({"vantor", "Vantor", "orlend", "pasquen", "nope", "vantor"}, catalogue.context());
  ASSERT_TRUE(results) << results.error();
  const std::string windows(kWindowsNotYetMessage);
  const std::string refused(kManifestRefusedMessage);
  constexpr auto failed = InstallOutcome::failed;
  const std::vector<InstallResult> expected = {
      {"vantor", false, failed, windows},
      {"Vantor", false, failed, "Not in the signed list."},
      {"orlend", false, failed, "Not in the signed list."},
      {"pasquen", false, failed, refused},
      {"nope", false, failed, "Not in the signed list."},
      {"vantor", false, failed, windows},
  };
  EXPECT_EQ(*results, expected);
  // Asserted before the loop, which would read past the end of the recorder's vectors if an event
  // were missing.
  ASSERT_EQ(recorded.payloads.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(recorded.names[i], "install-result");
    EXPECT_EQ(recorded.payloads[i], to_json(expected[i]));
  }
  // Comparing the dumped text also pins the order of the keys, which the comparison of values need
  // not show.
  EXPECT_EQ(to_json(expected[0]).dump(),
            R"({"id":"vantor","ok":false,"outcome":"failed","message":")" + windows + R"("})");
  EXPECT_TRUE(std::filesystem::is_empty(data.path())) << "nothing is written on Windows";
}

TEST(InstallOutcomeWords, AreTheWordsOfTheResult) {
  EXPECT_EQ(to_json({"a", true, InstallOutcome::installed, "m"}).dump(),
            R"({"id":"a","ok":true,"outcome":"installed","message":"m"})");
  EXPECT_EQ(to_word(InstallOutcome::updated), "updated");
  EXPECT_EQ(to_word(InstallOutcome::already_installed), "already_installed");
  EXPECT_EQ(to_word(InstallOutcome::failed), "failed");
  EXPECT_EQ(to_word(InstallOutcome::cancelled), "cancelled");
}

TEST_F(InstallJob, AToolWithoutAPackageForThisComputerGetsTheManifestMessageNotTheWindowsSentence) {
  // The context says x86_64, but the sentence for the person says x64.
  const auto linux_results = install({"vantor"}, catalogue.context("linux", "x86_64"));
  ASSERT_TRUE(linux_results) << linux_results.error();
  EXPECT_EQ(linux_results->at(0).message, "Version 1.4.0 has no package for linux x64.");
}

TEST_F(InstallJob, AnEmptyListStillRefreshesAndAnswersAnEmptyArray) {
  const std::size_t before = catalogue.server.requests();
  const auto results = install({}, catalogue.context());
  ASSERT_TRUE(results) << results.error();
  EXPECT_TRUE(results->empty());
  EXPECT_TRUE(recorded.names.empty());
  // The list plus the manifests of vantor, mellic and pasquen make 1 + 3 = 4; the disabled orlend
  // is not fetched. Subtracting the earlier count leaves out requests made before the job.
  EXPECT_EQ(catalogue.server.requests() - before, 4u) << "the list and three enabled manifests, each once";
}

TEST_F(InstallJob, AListThatCannotBeUsedFailsTheWholeJobWithoutEventsOrInstallFolder) {
  testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  Settings user;
  // With this location the install folder is Applications under HOME, which points at the
  // temporary home here.
  user.install_location = InstallLocation::user;

  catalogue.server.serve("/latest-stable.json", "{}");
  const auto results = install_tools({"vantor"}, user, data.path(), catalogue.context(), recorded.sink());
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error(), "The signed list is missing, unsigned or invalid. Nothing was accepted.");
  EXPECT_TRUE(recorded.names.empty());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Applications"));

  catalogue.publish();
  // The same job with a usable list does make the folder, so its absence above is due to the
  // refused list and not to the settings.
  ASSERT_TRUE(install_tools({"vantor"}, user, data.path(), catalogue.context(), recorded.sink()));
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "Applications"));
}

TEST(InstallJobWithoutCatalogue, FailsWithTheNotConnectedMessageWhateverTheIds) {
  Recorded recorded;
  const testing::TempDir data;
  const auto results =
      install_tools({"vantor", "x"}, Settings{}, data.path(), testing::unconnected_context(), recorded.sink());
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error(), "This build is not connected to a catalogue yet, so it cannot list apps.");
  EXPECT_TRUE(recorded.names.empty());
}

}  // namespace
}  // namespace quillbeat
