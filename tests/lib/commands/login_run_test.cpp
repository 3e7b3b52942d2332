// The login run through real parts: a signed catalogue served over HTTPS on loopback, a Mac user's
// install folder, and a real install through the stand-ins for macOS's programs. Waits are recorded
// instead of slept.
#include "lib/commands/login_run.h"

#include "core/catalogue/tool_status.h"
#include "core/trust/sha256.h"
#include "lib/commands/settings_store.h"
#include "support/catalogue_fixture.h"
#include "support/package_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::CatalogueFixture;
using testing::ScopedEnv;
using testing::TempDir;

// run() hands these to run_at_login and the recorded waits are compared with them. A list that
// never comes uses all four in order, which would be 15 minutes if they were slept.
const std::vector<milliseconds> kDelays = {milliseconds(60000), milliseconds(120000), milliseconds(240000),
                                           milliseconds(480000)};

// One Mac user with Tool vantor 1.3.9 installed in ~/Applications, and a catalogue offering 1.4.0.
class LoginRun : public ::testing::Test {
 protected:
  // HOME points at the temporary home before a test body runs, so the user install location
  // resolves to root(). Only vantor gets a bundle; mellic is in the catalogue but not on disk,
  // which lets a test show that a missing tool stays missing.
  LoginRun() : home_variable("HOME", home.path().string()) {
    catalogue.add_tool("vantor");
    catalogue.add_tool("mellic");
    testing::write_bundle(root(), "Tool vantor.app", "1.3.9");
  }

  [[nodiscard]] fs::path root() const { return home.path() / "Applications"; }

  // Writes the settings file that run_at_login reads from the data folder, so call it before
  // run(). A failed ASSERT here leaves only this helper, not the calling test.
  void choose(bool keep_apps_updated) {
    Settings settings;
    settings.keep_apps_updated = keep_apps_updated;
    settings.install_location = InstallLocation::user;
    ASSERT_TRUE(store_settings(data.path(), settings).has_value());
  }

  // Offers Tool vantor 1.4.0 as a real image; `bytes_changed` serves other bytes than the signed ones.
  void offer_vantor(bool bytes_changed = false) {
    // The packed image is held in memory as a string, so this folder is needed only until the
    // function returns.
    const TempDir scratch;
    testing::write_bundle(scratch.path(), "Tool vantor.app", "1.4.0");
    const std::string image = testing::pack_image(scratch.path());
    // Size and checksum are taken from the real image in both cases; only the served bytes differ.
    const std::string path = testing::offer_mac_package(catalogue, "vantor", image.size(), sha256_hex(image));
    // The replacement has the same length as the image, so a size check cannot notice it and the
    // checksum has to.
    catalogue.server.serve(path, bytes_changed ? std::string(image.size(), 'x') : image);
  }

  // Waits pile up in `waits` over all runs of one test. Each delay is recorded before during_wait
  // is called, so inside the callback waits.size() already counts the current wait.
  [[nodiscard]] std::optional<Notice> run(const std::function<void()>& during_wait = {}) {
    return run_at_login(data.path(), testing::mac_context(catalogue), kDelays, [&](milliseconds delay) {
      waits.push_back(delay);
      // Calling an empty std::function would throw, and most tests pass none.
      if (during_wait) during_wait();
    });
  }

  // Reads the version from the bundle on disk, so a test can check what was installed apart from
  // what the notice claims.
  [[nodiscard]] std::optional<std::string> vantor_version() const {
    return probe_installed_version(root() / "Tool vantor.app", testing::standin("plutil"));
  }

  // Must stay declared above home_variable, whose initialiser reads this folder's path.
  TempDir home;
  TempDir data;
  ScopedEnv home_variable;
  CatalogueFixture catalogue;
  std::vector<milliseconds> waits;
};

TEST_F(LoginRun, WithKeepUpdatedOnTheUpdateIsInstalledAndOneNoticeNamesIt) {
  choose(true);
  offer_vantor();
  EXPECT_EQ(run(), (Notice{"Quillbeat updated Tool vantor", "Tool vantor is updated to 1.4.0."}));
  EXPECT_EQ(vantor_version(), "1.4.0");
  EXPECT_FALSE(fs::exists(root() / "Tool mellic.app")) << "a tool that is not installed is never installed";
  EXPECT_TRUE(waits.empty());

  // The next login finds everything up to date: nothing to tell.
  EXPECT_EQ(run(), std::nullopt);
}

TEST_F(LoginRun, WithKeepUpdatedOffNothingIsInstalledAndTheNoticeNamesTheUpdate) {
  choose(false);
  offer_vantor();
  EXPECT_EQ(run(), (Notice{"An update is available for Tool vantor", "Tool vantor 1.4.0"}));
  EXPECT_EQ(vantor_version(), "1.3.9");
}

TEST_F(LoginRun, EverythingUpToDateTellsNothing) {
  for (const bool keep_apps_updated : {true, false}) {
    SCOPED_TRACE(keep_apps_updated);
    choose(keep_apps_updated);
    testing::write_bundle(root(), "Tool vantor.app", "1.4.0");
    catalogue.publish();
    EXPECT_EQ(run(), std::nullopt);
    // A list that could not be fetched also gives no notice. The empty waits show that the list
    // was had at the first try.
    EXPECT_TRUE(waits.empty());
  }
}

TEST_F(LoginRun, AFailedUpdateIsToldWithTheToolsNameAndMessage) {
  choose(true);
  offer_vantor(true);
  const auto notice = run();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->title, "Quillbeat could not update Tool vantor");
  EXPECT_EQ(notice->body,
            "Tool vantor: The download of Tool vantor does not match its signed checksum. Nothing was installed.");
  EXPECT_EQ(vantor_version(), "1.3.9");
}

TEST_F(LoginRun, AListThatCannotBeHadIsTriedAfterOneTwoFourAndEightMinutesThenLeftQuietly) {
  choose(true);  // nothing published: the list's address answers 404
  EXPECT_EQ(run(), std::nullopt);
  // No notice alone would look the same as everything being up to date; the four recorded waits
  // tell the two apart.
  EXPECT_EQ(waits, kDelays);
  EXPECT_EQ(vantor_version(), "1.3.9");
}

TEST_F(LoginRun, AListThatComesBackWhileWaitingIsUsed) {
  choose(true);
  const auto notice = run([&] {
    // The list appears during the second wait, so the try after it succeeds and the 240000 and
    // 480000 waits are never asked for.
    if (waits.size() == 2) offer_vantor();
  });
  EXPECT_EQ(notice, (Notice{"Quillbeat updated Tool vantor", "Tool vantor is updated to 1.4.0."}));
  EXPECT_EQ(waits, std::vector<milliseconds>(kDelays.begin(), kDelays.begin() + 2));
}

}  // namespace
}  // namespace quillbeat
