// Closing the window during an install, for real on this machine: the install job runs as a process of
// its own (tests/fixtures/install_child.cpp, which stands for the window) through the stand-ins for
// macOS's hdiutil, ditto and plutil (which cannot run here), and is told to close while it downloads
// or while it places the bundle; the program must end at once or once the placing is done.
#include "core/install/placing_gate.h"

#include "core/install/install_leftovers.h"
#include "support/bundle_tree.h"
#include "support/mac_install_scene.h"
#include "support/standins.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::copy_begun;
using testing::downloading_some;
using testing::installing;
using testing::InstallProcess;
using testing::ManyFiles;
using testing::offer_many_files;
using testing::Scene;
using testing::tree_of;
using testing::wait_until;

TEST(MacInstall, ClosingTheWindowEndsTheProgramOnceNoBundleIsBeingPlaced) {
  struct Case {
    std::string name;
    Answer answer;
    std::vector<std::string> environment;
    std::function<bool(const std::string&)> closed_after;  // the line of the install's output it waits for
    std::string after;                                     // the version in place when the program has ended
  };
  const Case cases[] = {
      // The download is dropped: some five seconds of it are left when the window closes.
      {"during the download", Answer::trickles, {}, downloading_some, "1.3.0"},
      // The copy (some six seconds), the swap and the clearing run to their end.
      {"during the copy", Answer::whole, {"QUILLBEAT_DITTO_PAUSE_MS=150"}, installing, "1.4.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.install_before("1.3.0");
    const auto before = tree_of(scene.bundle());
    const ManyFiles package = offer_many_files(scene, c.answer, c.answer == Answer::trickles ? 500'000 : 0);
    std::vector<std::string> environment = c.environment;
    environment.emplace_back("INSTALL_CHILD_WINDOW=1");
    InstallProcess install(scene, environment);
    ASSERT_TRUE(install->wait_for_line(c.closed_after, 20s)) << "the install never got there";
    if (c.answer == Answer::whole) {
      ASSERT_TRUE(wait_until([&] { return copy_begun(scene); }, 2s));
    }

    const auto closed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(install->pid(), SIGUSR1), 0);
    EXPECT_EQ(install->finish(30s), 0);
    const auto took = std::chrono::steady_clock::now() - closed;
    EXPECT_TRUE(std::ranges::find(install->lines(), "closed") != install->lines().end());

    EXPECT_EQ(scene.version_in_place(), c.after);
    if (c.answer == Answer::whole) {
      EXPECT_EQ(tree_of(scene.bundle()).size(), package.tree_entries) << "the new bundle is whole";
      EXPECT_EQ(scene.leftovers(), std::vector<std::string>{}) << "the placing ended with its own clearing";
    } else {
      EXPECT_LT(took, 2s) << "a download is not waited for";
      EXPECT_EQ(tree_of(scene.bundle()), before) << "the old bundle is whole";
      EXPECT_NE(scene.leftovers(), std::vector<std::string>{}) << "the dropped download";
      { const LeftoverClearing clearing(scene.data.path(), testing::standin_programs()); }
      EXPECT_EQ(scene.leftovers(), std::vector<std::string>{}) << "cleared when a program next starts";
    }
  }
}

}  // namespace
}  // namespace quillbeat
