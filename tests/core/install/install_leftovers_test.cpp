// Clearing what a killed install left, for real on this machine: the install job runs as a process of
// its own (tests/fixtures/install_child.cpp) through the stand-ins for macOS's hdiutil, ditto and
// plutil (which cannot run here) and is killed at chosen moments; then the next install, a program
// starting (LeftoverClearing) or quillbeat-cli starting must clear what it left, never following a link.
#include "core/install/install_leftovers.h"

#include "core/build_config.h"
#include "support/bundle_tree.h"
#include "support/child_process.h"
#include "support/mac_install_scene.h"
#include "support/standins.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::copy_begun;
using testing::describe;
using testing::downloading_some;
using testing::Image;
using testing::installing;
using testing::InstallProcess;
using testing::ManyFiles;
using testing::offer_many_files;
using testing::Scene;
using testing::TempDir;
using testing::tree_of;
using testing::wait_until;
namespace fs = std::filesystem;

const std::string& kBundle = testing::kSceneBundle;

TEST(MacInstall, AKilledInstallLeavesTheOldBundleWholeAndTheNextOneClearsUp) {
  struct Case {
    std::string name;
    Answer answer;
    std::vector<std::string> environment;
    std::function<bool(const std::string&)> killed_after;  // the line of the install's output it waits for
  };
  const Case cases[] = {
      {"during the download", Answer::trickles, {}, downloading_some},
      {"during the copy", Answer::whole, {"QUILLBEAT_DITTO_PAUSE_MS=150"}, installing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.install_before("1.3.0");
    const auto before = tree_of(scene.bundle());
    // Many files, so the slowed copy takes seconds; a large package, so the trickle does too.
    const ManyFiles package = offer_many_files(scene, c.answer);

    {
      InstallProcess install(scene, c.environment);
      ASSERT_TRUE(install->wait_for_line(c.killed_after, 20s)) << "the install never got there";
      if (c.answer == Answer::whole) {
        ASSERT_TRUE(wait_until([&] { return copy_begun(scene); }, 2s));
      }
      install->kill_group();
    }
    EXPECT_EQ(tree_of(scene.bundle()), before) << "the old bundle is whole";
    EXPECT_EQ(scene.version_in_place(), "1.3.0");
    EXPECT_NE(scene.leftovers(), std::vector<std::string>{}) << "the killed install left work behind";

    scene.catalogue.server.serve(package.path, *package.image);
    const auto results = scene.install();
    ASSERT_TRUE(results) << results.error();
    EXPECT_EQ(describe(results->at(0)),
              describe({"vantor", true, InstallOutcome::updated, "Tool vantor is updated to 1.4.0."}));
    EXPECT_EQ(scene.version_in_place(), "1.4.0");
    EXPECT_EQ(tree_of(scene.bundle()).size(), package.tree_entries);
    EXPECT_EQ(scene.leftovers(), std::vector<std::string>{});
  }
}

// The stand-ins in a folder of their own, with an hdiutil whose detach first leaves a mark and sleeps
// for a minute: an install can be stopped after its swap, while the image is being detached.
class SlowDetachStandins {
 public:
  SlowDetachStandins() {
    for (const char* name : {"plutil", "ditto"}) fs::create_symlink(testing::standin(name), dir_.path() / name);
    const fs::path hdiutil = dir_.path() / "hdiutil";
    testing::write_file(hdiutil, "#!/bin/sh\nif [ \"$1\" = detach ]; then : >'" + detaching().string() +
                                     "'; sleep 60; fi\nexec '" + testing::standin("hdiutil").string() + "' \"$@\"\n");
    fs::permissions(hdiutil, fs::perms(0755));
  }
  [[nodiscard]] const fs::path& path() const { return dir_.path(); }
  // Stands once a detach has begun.
  [[nodiscard]] fs::path detaching() const { return dir_.path() / "detaching"; }

 private:
  TempDir dir_;
};

TEST(MacInstall, WhatAKilledInstallLeftIsClearedWhateverTheNextAnswer) {
  enum class Killed { during_the_copy, after_the_swap };
  // What comes next: an install, a program starting (LeftoverClearing), or quillbeat-cli starting.
  enum class Next { install, program_start, command_line_start };
  struct Case {
    Killed killed;
    Next next;
    std::string answer;  // of the install that comes next
    std::string after;   // the version in place at the end
  };
  const std::string updated = "Tool vantor is updated to 1.4.0.";
  const std::string already = "Tool vantor 1.4.0 is already installed.";
  const Case cases[] = {
      {Killed::during_the_copy, Next::install, updated, "1.4.0"},
      {Killed::during_the_copy, Next::program_start, "", "1.3.0"},
      {Killed::after_the_swap, Next::install, already, "1.4.0"},
      {Killed::after_the_swap, Next::program_start, "", "1.4.0"},
      {Killed::after_the_swap, Next::command_line_start, "", "1.4.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.killed == Killed::during_the_copy ? "killed during the copy" : "killed after the swap") +
                 (c.next == Next::install         ? ", then an install"
                  : c.next == Next::program_start ? ", then a program starts"
                                                  : ", then quillbeat-cli starts"));
    Scene scene;
    scene.install_before("1.3.0");
    const ManyFiles package = offer_many_files(scene, Answer::whole);
    const SlowDetachStandins slow_detach;
    {
      const bool in_copy = c.killed == Killed::during_the_copy;
      InstallProcess install(
          scene, in_copy ? std::vector<std::string>{"QUILLBEAT_DITTO_PAUSE_MS=150"} : std::vector<std::string>{},
          in_copy ? fs::path(QUILLBEAT_STANDIN_DIR) : slow_detach.path());
      ASSERT_TRUE(install->wait_for_line(installing, 20s)) << "the install never got there";
      if (in_copy) {
        ASSERT_TRUE(wait_until([&] { return copy_begun(scene); }, 2s));
      } else {
        ASSERT_TRUE(wait_until([&] { return fs::exists(slow_detach.detaching()); }, 20s)) << "no detach began";
        ASSERT_EQ(scene.version_in_place(), "1.4.0") << "the swap came before the detach";
      }
      install->kill_group();
    }
    const auto left = scene.leftovers();
    EXPECT_TRUE(std::ranges::any_of(left, [](const std::string& item) {
      return item.starts_with("install folder: .Tool vantor.app.new-");
    })) << "a copy stands beside the bundle";
    EXPECT_TRUE(std::ranges::any_of(left, [](const std::string& item) {
      return item.find("/mount-") != std::string::npos;
    })) << "the image is still attached";

    if (c.next == Next::install) {
      const auto results = scene.install();
      ASSERT_TRUE(results) << results.error();
      EXPECT_EQ(results->at(0).message, c.answer);
    } else if (c.next == Next::program_start) {
      const LeftoverClearing clearing(scene.data.path(), testing::standin_programs());
    } else {
      // Its data folder is the scene's, by way of XDG_DATA_HOME; it ends only once the clearing has.
      const TempDir data_home;
      fs::create_directory_symlink(scene.data.path(), data_home.path() / build::kProgramIdentifier);
      testing::ChildProcess cli(fs::path(QUILLBEAT_BIN_DIR) / "quillbeat-cli", {"--help"},
                                {"XDG_DATA_HOME=" + data_home.path().string()});
      EXPECT_EQ(cli.finish(30s), 0);
    }
    EXPECT_EQ(scene.version_in_place(), c.after);
    EXPECT_EQ(scene.leftovers(), std::vector<std::string>{});
  }
}

TEST(MacInstall, TheWorkFoldersAreNeverFollowedThroughALink) {
  enum class Next { install, program_start };
  struct Case {
    std::string name;
    // Plants a link into the scene (the install's work folder, the install folder) to `outside`; gives it.
    std::function<fs::path(const Scene&, const fs::path& outside)> plant;
  };
  const auto work = [](const Scene& scene) { return bundle_work(scene.data.path(), kBundle); };
  const Case cases[] = {
      {"a link at the work folder",
       [&](const Scene& scene, const fs::path& outside) {
         fs::create_directories(work_root(scene.data.path()));
         fs::create_directory_symlink(outside, work(scene).folder);
         return work(scene).folder;
       }},
      {"a link at a mount folder in the work folder",
       [&](const Scene& scene, const fs::path& outside) {
         fs::create_directories(work(scene).folder);
         fs::create_directory_symlink(outside / "mount-a1b2c3", work(scene).folder / "mount-d4e5f6");
         return work(scene).folder / "mount-d4e5f6";
       }},
      {"a link as the work folder's note of its copy",
       [&](const Scene& scene, const fs::path& outside) {
         fs::create_directories(work(scene).folder);
         fs::create_directories(outside / ".Tool vantor.app.new-0123abcd");
         testing::write_file(outside / "note", (outside / ".Tool vantor.app.new-0123abcd").string());
         fs::create_symlink(outside / "note", work(scene).folder / "copy");
         return work(scene).folder / "copy";
       }},
      {"a link named as a copy beside the bundle",
       [&](const Scene& scene, const fs::path& outside) {
         fs::create_symlink(outside, scene.root() / ".Tool vantor.app.new-0123abcd");
         return scene.root() / ".Tool vantor.app.new-0123abcd";
       }},
  };
  for (const Case& c : cases) {
    for (const Next next : {Next::install, Next::program_start}) {
      SCOPED_TRACE(c.name + (next == Next::install ? ", then an install" : ", then a program starts"));
      Scene scene;
      scene.install_before("1.3.0");
      scene.offer(Image::bundle, Answer::whole);
      // Someone's files, in the form a work folder has: a non-empty mount folder and a download.
      const TempDir outside;
      testing::write_file(outside.path() / "mount-a1b2c3" / "precious.txt", "mine");
      testing::write_file(outside.path() / "download-x1y2z3" / "package.dmg", "mine too");
      const fs::path link = c.plant(scene, outside.path());
      const auto theirs = tree_of(outside.path());

      if (next == Next::install) {
        const auto results = scene.install();
        ASSERT_TRUE(results) << results.error();
        EXPECT_EQ(results->at(0).message, "Tool vantor is updated to 1.4.0.");
      } else {
        const LeftoverClearing clearing(scene.data.path(), testing::standin_programs());
      }
      EXPECT_EQ(tree_of(outside.path()), theirs) << "what the link points to is untouched";
      if (next == Next::install || link.parent_path() != scene.root()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link itself is gone";
      }
    }
  }
}

TEST(InstallWork, IsOneLockAndOneFolderPerBundleFolderWhateverTheLetterCase) {
  const fs::path data = "/data";
  const BundleWork work = bundle_work(data, "Tool Vantor.app");
  EXPECT_EQ(work.lock, "/data/installing/tool vantor.app.lock");
  EXPECT_EQ(work.folder, "/data/installing/tool vantor.app.work");
  for (const std::string same : {"tool vantor.app", "TOOL VANTOR.app", "Tool vantor.app"}) {
    EXPECT_EQ(bundle_work(data, same).lock, work.lock) << same;
    EXPECT_EQ(bundle_work(data, same).folder, work.folder) << same;
  }
  EXPECT_NE(bundle_work(data, "Tool Vantor 2.app").lock, work.lock);
}

TEST(MacInstall, WithoutAnAbsoluteDataFolderNothingIsClearedWhereTheProgramStarted) {
  // The data folder is "." when the system names none; a folder of the person's there has the form of
  // a work folder and its lock.
  enum class Start { program, command_line_without_home, command_line_with_relative_home };
  for (const Start start : {Start::program, Start::command_line_without_home, Start::command_line_with_relative_home}) {
    SCOPED_TRACE(start == Start::program                     ? "a program starts"
                 : start == Start::command_line_without_home ? "quillbeat-cli starts without HOME"
                                                             : "quillbeat-cli starts with a relative HOME");
    Scene scene;
    testing::write_file(scene.working.path() / "installing" / "thesis.work" / "draft.txt", "the person's");
    testing::write_file(scene.working.path() / "installing" / "thesis.lock", "");
    const auto theirs = tree_of(scene.working.path());
    scene.start_in_working_folder();
    scene.set_env("XDG_DATA_HOME", std::nullopt);
    if (start == Start::program) {
      const LeftoverClearing clearing(".", testing::standin_programs());
    } else {
      scene.set_env("HOME", start == Start::command_line_without_home ? std::nullopt : std::optional<std::string>("~"));
      testing::ChildProcess cli(fs::path(QUILLBEAT_BIN_DIR) / "quillbeat-cli", {"--help"});
      EXPECT_EQ(cli.finish(30s), 0);
    }
    EXPECT_EQ(tree_of(scene.working.path()), theirs) << "the person's folder is untouched";
  }
}

}  // namespace
}  // namespace quillbeat
