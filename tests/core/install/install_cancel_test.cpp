// Cancelling a tool's install for the macOS rules, for real on this machine (the scene of
// mac_install_scene.h: HTTPS on loopback and the stand-ins of macOS's own tools): before it begins,
// while it waits for another install's turn, during the download, and too late, once placing began.
#include "core/install/install.h"

#include "support/bundle_tree.h"
#include "support/mac_install_scene.h"
#include "support/package_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::describe;
using testing::Image;
using testing::Scene;
using testing::tree_of;
using testing::wait_until;
using Clock = std::chrono::steady_clock;

const std::string kCancelled = "The install of Tool vantor was cancelled. Nothing was changed.";

// Whether the scene's install has told some bytes of its download.
bool downloading_some(Scene& scene) {
  for (const auto& event : scene.recorded.all()) {
    if (event.name != "install-phase") continue;
    const std::string phase = event.payload["phase"];
    if (phase.starts_with("downloading ") && !phase.starts_with("downloading 0 ")) return true;
  }
  return false;
}

// How many downloads began: each tells 0 bytes first.
std::size_t downloads_begun(Scene& scene) {
  std::size_t begun = 0;
  for (const auto& event : scene.recorded.all()) {
    if (event.name == "install-phase" && event.payload["phase"].get<std::string>().starts_with("downloading 0 "))
      ++begun;
  }
  return begun;
}

// The moment the first install-result event came.
Clock::time_point first_result_at(Scene& scene) {
  for (const auto& event : scene.recorded.all()) {
    if (event.name == "install-result") return event.at;
  }
  return Clock::time_point::max();
}

TEST(MacInstall, ACancelledToolEndsWithinASecondWithNothingChangedAndTheBatchGoesOn) {
  struct Case {
    std::string name;
    Answer answer;
    std::vector<std::string> environment;     // for the stand-ins: a slowed copy
    std::function<bool(Scene&)> cancel_when;  // the state at which the cancel comes
    bool cancelled;                           // else placing had begun, and it ends
    std::size_t downloads;                    // begun for the first id
  };
  const Case cases[] = {
      {"before it begins", Answer::whole, {}, nullptr, true, 0},
      {"during the download", Answer::trickles, {}, downloading_some, true, 1},
      {"once the copy has begun", Answer::whole, {"QUILLBEAT_DITTO_PAUSE_MS=150"}, testing::copy_begun, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    for (const std::string& pair : c.environment) {
      const auto equals = pair.find('=');
      scene.set_env(pair.substr(0, equals), pair.substr(equals + 1));
    }
    scene.install_before("1.3.0");
    const auto before = tree_of(scene.bundle());
    const testing::ManyFiles package = testing::offer_many_files(scene, c.answer, 300'000);

    // The first vantor can be cancelled, the second (the rest of the batch) cannot.
    CancelFlag cancel{c.cancel_when == nullptr};
    const std::vector<const CancelFlag*> cancels{&cancel, nullptr};
    auto job = std::async(std::launch::async, [&] { return scene.install({"vantor", "vantor"}, cancels); });
    Clock::time_point cancelled_at = Clock::now();
    if (c.cancel_when) {
      ASSERT_TRUE(wait_until([&] { return c.cancel_when(scene); }, 20s)) << "the install never got there";
      cancelled_at = Clock::now();
      cancel = true;
    }
    const auto results = job.get();
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 2u);
    if (c.cancelled) {
      EXPECT_EQ(describe(results->at(0)), describe({"vantor", false, InstallOutcome::cancelled, kCancelled}));
      const auto took = first_result_at(scene) - cancelled_at;
      EXPECT_LT(took, 1s) << "the result comes within a second of the cancel";
      std::cout << "[ measure ] " << c.name << ": the result "
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the cancel\n";
      // The second one of the batch went on and updated the tool.
      EXPECT_EQ(describe(results->at(1)),
                describe({"vantor", true, InstallOutcome::updated, "Tool vantor is updated to 1.4.0."}));
      EXPECT_EQ(downloads_begun(scene), c.downloads + 1);
    } else {
      EXPECT_EQ(describe(results->at(0)),
                describe({"vantor", true, InstallOutcome::updated, "Tool vantor is updated to 1.4.0."}));
      EXPECT_EQ(describe(results->at(1)), describe({"vantor", true, InstallOutcome::already_installed,
                                                    "Tool vantor 1.4.0 is already installed."}));
      EXPECT_EQ(downloads_begun(scene), 1u);
    }
    EXPECT_EQ(scene.version_in_place(), "1.4.0");
    EXPECT_EQ(tree_of(scene.bundle()).size(), package.tree_entries) << "the bundle is whole";
    EXPECT_NE(tree_of(scene.bundle()), before);
    EXPECT_EQ(scene.leftovers(), std::vector<std::string>{}) << "no work folder, no copy";
  }
}

TEST(MacInstall, ACancelWhileWaitingForAnotherInstallsTurnEndsTheWaitAndLeavesTheOtherAlone) {
  Scene scene;
  scene.install_before("1.3.0");
  scene.offer(Image::bundle, Answer::trickles, 300'000);
  auto first = std::async(std::launch::async, [&] { return scene.install(); });
  ASSERT_TRUE(wait_until([&] { return downloading_some(scene); }, 20s)) << "the first install is downloading";

  testing::Recorded recorded;
  CancelFlag cancel{false};
  const std::vector<const CancelFlag*> cancels{&cancel};
  Settings settings;
  settings.install_location = InstallLocation::user;
  auto second = std::async(std::launch::async, [&] {
    return install_tools({"vantor"}, settings, scene.data.path(), testing::mac_context(scene.catalogue),
                         recorded.sink(), cancels);
  });
  const auto waiting = [&] { return !recorded.all().empty(); };
  ASSERT_TRUE(wait_until(waiting, 20s)) << "the second install waits for its turn";
  EXPECT_EQ(testing::event_lines(recorded).front(), R"(install-phase {"id":"vantor","phase":"waiting"})");
  const auto cancelled_at = Clock::now();
  cancel = true;
  ASSERT_EQ(second.wait_for(1s), std::future_status::ready) << "the wait ends within a second";
  const auto results = second.get();
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(describe(results->at(0)), describe({"vantor", false, InstallOutcome::cancelled, kCancelled}));
  EXPECT_LT(Clock::now() - cancelled_at, 1s);

  const auto firsts = first.get();
  ASSERT_TRUE(firsts) << firsts.error();
  EXPECT_EQ(describe(firsts->at(0)),
            describe({"vantor", true, InstallOutcome::updated, "Tool vantor is updated to 1.4.0."}));
  EXPECT_EQ(scene.leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillbeat
