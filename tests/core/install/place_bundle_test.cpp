// Putting a verified package's bundle in place, with the stand-ins for macOS's hdiutil, ditto and plutil
// (tools/standins), which take the place of the real programs that cannot run here: an image is a tar
// archive made in the test, attached by unpacking it.
#include "core/install/place_bundle.h"

#include "core/catalogue/tool_status.h"
#include "core/os/os.h"
#include "support/bundle_tree.h"
#include "support/package_fixture.h"
#include "support/scoped_env.h"
#include "support/standins.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::tree_of;
using testing::what_stands;
namespace fs = std::filesystem;

// The bundle's folder name and the name used in messages differ only by the .app ending, so a
// message that mixes them up shows in the comparisons. kNothing begins with a space because it is
// appended to a finished sentence.
const std::string kBundle = "Tool vantor.app";
const std::string kName = "Tool vantor";
const std::string kNothing = " Nothing was installed.";

// What the package image holds.
enum class Image {
  bundle,
  wrong_version,
  no_bundle,
  file_in_place,
  link_in_place,
  no_identifier,
  not_an_image,
  larger_than_the_disk
};

// A home with an install folder, a private work folder and the image, fresh for each case.
class Placing {
 public:
  // Failures throw because a fatal gtest assertion cannot be used in a constructor; the exception
  // fails the test instead of letting it run without its folders.
  Placing() {
    fs::create_directories(root());
    if (auto made = os::create_private_directory(work()); !made) throw std::runtime_error(made.error());
  }

  // The paths are worked out from home on each call, so they keep naming the same place even when
  // a case has moved or replaced what stood there.
  [[nodiscard]] fs::path root() const { return home.path() / "Applications"; }
  [[nodiscard]] fs::path bundle() const { return root() / kBundle; }
  [[nodiscard]] fs::path work() const { return home.path() / "work"; }
  [[nodiscard]] fs::path image() const { return work() / "package.dmg"; }

  // A bundle of `version` in place, with a file only that version has and a link.
  void install_before(const std::string& version) {
    // The extra file tells a replaced bundle from a merged one: were the new version copied over
    // the old, old-only.txt would still be there afterwards.
    testing::write_bundle(root(), kBundle, version, {{"Contents/old-only.txt", "old"}});
    fs::create_symlink("old-only.txt", bundle() / "Contents" / "old-link");
  }

  // Builds the image's content in a scratch folder and packs that folder into the work folder's
  // package.dmg. The scratch folder is needed only until pack_image has read it, so it can go when
  // this returns.
  void make_image(Image image) {
    const TempDir scratch;
    switch (image) {
      case Image::bundle:
        testing::write_new_bundle(scratch.path(), kBundle);
        break;
      case Image::wrong_version:
        testing::write_bundle(scratch.path(), kBundle, "1.3.9");
        break;
      case Image::no_bundle:
        // A complete bundle of the right version under another name: only the name can be the
        // reason for the refusal.
        testing::write_bundle(scratch.path(), "Tool other.app", "1.4.0");
        break;
      case Image::file_in_place:
        testing::write_file(scratch.path() / kBundle, "not a bundle");
        break;
      case Image::link_in_place:
        // The link leads to a real bundle of version 1.4.0 in the same image, so following it
        // would find nothing wrong. The refusal has to come from looking at the link itself.
        testing::write_bundle(scratch.path(), "Real.app", "1.4.0");
        fs::create_directory_symlink("Real.app", scratch.path() / kBundle);
        break;
      case Image::no_identifier:
        // The version is the expected one, so the missing identifier is the only thing to object
        // to.
        testing::write_file(scratch.path() / kBundle / "Contents" / "Info.plist",
                            R"({"CFBundleShortVersionString":"1.4.0"})");
        break;
      case Image::not_an_image:
        break;
      case Image::larger_than_the_disk: {
        // A hole in a file of the bundle: the image is small, the bundle larger than the free space.
        testing::write_bundle(scratch.path(), kBundle, "1.4.0");
        // The size is taken from the disk the test runs on, since a fixed one could fit on a large
        // disk. The 16 GiB on top keep the bundle too large if some space is freed meanwhile. The
        // shift is done in 64 bits because 16 << 30 does not fit in a 32-bit int.
        const auto free = os::free_bytes(home.path());
        if (!free) throw std::runtime_error(free.error());
        const fs::path hole = scratch.path() / kBundle / "Contents" / "Resources" / "hole";
        // resize_file needs an existing file, so an empty one is written first. Extending it then
        // sets the length without writing the data.
        testing::write_file(hole, "");
        fs::resize_file(hole, *free + (std::uint64_t{16} << 30));
        break;
      }
    }
    // The parameter hides the member function of the same name, hence this->. For not_an_image the
    // scratch folder stays empty and 3000 letters are written instead of an archive.
    testing::write_file(this->image(),
                        image == Image::not_an_image ? std::string(3000, 'z') : testing::pack_image(scratch.path()));
  }

  // Sets (or unsets) an environment variable, which the stand-ins read, until the placing ends.
  void set_env(const std::string& name, const std::optional<std::string>& value) {
    environment_.push_back(std::make_unique<testing::ScopedEnv>(name, value));
  }

  // The version of the bundle folder at `bundle`; nothing for a link, which is no bundle.
  [[nodiscard]] std::optional<std::string> version_at(const fs::path& bundle) const {
    // symlink_status does not follow a link, so a link to a good bundle counts as no bundle here.
    // A missing path and a plain file give nothing as well.
    if (!fs::is_directory(fs::symlink_status(bundle))) return std::nullopt;
    return probe_installed_version(bundle, testing::standin("plutil"));
  }

  // The mount folders in the work folder that still hold something: images left attached.
  [[nodiscard]] std::vector<std::string> attached() const {
    std::vector<std::string> found;
    // One case moves the work folder away, and directory_iterator would throw on a missing folder.
    if (!fs::is_directory(work())) return found;
    for (const auto& item : fs::directory_iterator(work())) {
      // An empty mount folder does not count: attaching unpacks the image into the folder, so
      // content is what shows that an image is still attached.
      if (item.path().filename().string().starts_with(kMountPrefix) && !fs::is_empty(item.path())) {
        found.push_back(item.path().filename().string());
      }
    }
    return found;
  }

  TempDir home;
  // Each placing has its own copy of the programs, so a case can shorten the time limits without
  // touching the next case.
  os::MacPrograms programs = testing::standin_programs();

 private:
  // Declared last and so destroyed first: the variables are put back before the home folder goes.
  std::vector<std::unique_ptr<testing::ScopedEnv>> environment_;
};

// Each case builds a placing, lets prepare disturb it, runs place_bundle once and compares the
// message, the bundle in place, the reserved copy and the mounts. A failure must leave the
// bundle's place as it was, while a success must have exchanged the bundle as a whole.
TEST(PlaceBundle, PutsTheBundleInPlaceOrLeavesTheOneThereExactlyAsItWas) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // the version in place before, if any
    Image image;
    std::string message;               // "" for success; "{root}", "{work}", "{ditto}", "{hdiutil}" stand in
    std::optional<std::string> after;  // the version in place afterwards
    // Anything else the case needs: what stands at the bundle's place, the environment, time limits.
    std::function<void(Placing&)> prepare = {};
    bool stays_attached = false;  // the image could not be detached
  };
  // Stand-ins that never end are stopped after half a second; the copy then has no time for its size.
  const auto stuck = [](const std::string& variable, const std::string& value) {
    // The variable and value are captured by copy because the returned function runs long after
    // this call has ended.
    return [variable, value](Placing& placing) {
      placing.set_env(variable, value);
      // With nothing added per MiB, the limit for the copy is 500 milliseconds whatever the
      // bundle's size, so one expected sentence serves attaching and copying alike.
      placing.programs.time_limits.disk_image = 500ms;
      placing.programs.time_limits.copy_base = 500ms;
      placing.programs.time_limits.copy_per_mib = 0ms;
    };
  };
  const std::string stopped = " did not end within 500 milliseconds and was stopped.";
  // The {bundle} placeholder is filled in by the loop below, since the path is known only once the
  // case has its temporary home.
  const std::string not_a_bundle = "Tool vantor could not be installed: {bundle} is not an application bundle.";
  const Case cases[] = {
      {"a first bundle", {}, Image::bundle, "", "1.4.0"},
      {"a bundle in place of an older one", "1.3.0", Image::bundle, "", "1.4.0"},
      {"not an image", "1.3.0", Image::not_an_image,
       "The package of Tool vantor could not be opened (hdiutil: attach failed - image not recognized).", "1.3.0"},
      {"no bundle", "1.3.0", Image::no_bundle, "The package of Tool vantor does not hold Tool vantor.app.", "1.3.0"},
      {"a file in place of the bundle in the image", "1.3.0", Image::file_in_place,
       "The package of Tool vantor does not hold Tool vantor.app.", "1.3.0"},
      {"a link in place of the bundle in the image", "1.3.0", Image::link_in_place,
       "The package of Tool vantor holds a link in place of Tool vantor.app.", "1.3.0"},
      {"a version behind the signed one inside", "1.3.0", Image::wrong_version,
       "The package of Tool vantor does not hold version 1.4.0.", "1.3.0"},
      {"a bundle larger than the free space", "1.3.0", Image::larger_than_the_disk,
       "There is not enough free space in {root} for Tool vantor.", "1.3.0",
       // Were it copied, the copy would be stopped before it could fill the disk.
       stuck("QUILLBEAT_DITTO_PAUSE_MS", "600000")},
      {"a file at the bundle's place",
       {},
       Image::bundle,
       not_a_bundle,
       {},
       [](Placing& placing) { testing::write_file(placing.bundle(), "not a bundle"); }},
      {"a link to a bundle at the bundle's place",
       {},
       Image::bundle,
       not_a_bundle,
       {},
       [](Placing& placing) {
         // The target is a sound bundle outside the install folder. It must be refused because of
         // the link, and version_at gives nothing afterwards because it does not follow links.
         testing::write_bundle(placing.home.path() / "elsewhere", kBundle, "1.3.0");
         fs::create_directory_symlink(placing.home.path() / "elsewhere" / kBundle, placing.bundle());
       }},
      {"another maker's bundle at the bundle's place",
       {},
       Image::bundle,
       "Tool vantor could not be installed: {bundle} is the bundle of another app (com.othermaker.other).",
       "1.0.0",
       [](Placing& placing) {
         // The version after is 1.0.0, the other maker's own, and mine.txt lets the tree
         // comparison notice if anything in that bundle were changed.
         testing::write_bundle(placing.root(), kBundle, "1.0.0", {{"Contents/mine.txt", "the person's"}},
                               "com.othermaker.other");
       }},
      {"a plain folder at the bundle's place",
       {},
       Image::bundle,
       not_a_bundle,
       {},
       [](Placing& placing) { testing::write_file(placing.bundle() / "notes.txt", "the person's"); }},
      {"a bundle without an identifier at the bundle's place",
       {},
       Image::bundle,
       not_a_bundle,
       {},
       [](Placing& placing) {
         // The plist does carry a version, yet the case expects none afterwards: without an
         // identifier the folder does not count as an installed bundle.
         testing::write_file(placing.bundle() / "Contents" / "Info.plist", R"({"CFBundleShortVersionString":"1.3.0"})");
       }},
      {"a bundle without an identifier in the image", "1.3.0", Image::no_identifier,
       "The package of Tool vantor holds a bundle without a CFBundleIdentifier.", "1.3.0"},
      {"no work folder to attach the image in", "1.3.0", Image::bundle,
       "Tool vantor could not be installed: the folder {work} cannot be written (No such file or directory).", "1.3.0",
       [](Placing& placing) { fs::rename(placing.work(), placing.home.path() / "work-elsewhere"); }},
      {"a copy that never ends", "1.3.0", Image::bundle,
       "Tool vantor could not be copied into {root} (The program {ditto}" + stopped + ").", "1.3.0",
       stuck("QUILLBEAT_DITTO_PAUSE_MS", "600000")},
      {"an attach that never ends", "1.3.0", Image::bundle,
       "The package of Tool vantor could not be opened (The program {hdiutil}" + stopped + ").", "1.3.0",
       stuck("QUILLBEAT_HDIUTIL_HANG", "attach")},
      {"a detach that never ends", "1.3.0", Image::bundle, "", "1.4.0", stuck("QUILLBEAT_HDIUTIL_HANG", "detach"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placing placing;
    if (c.before) placing.install_before(*c.before);
    placing.make_image(c.image);
    // The copy is reserved before prepare runs, so what a case puts in the way meets place_bundle
    // itself and not the steps leading up to it. The case without a work folder depends on this
    // order too, as the image must be written before the folder is moved away.
    const auto copy = reserve_copy(placing.root(), kBundle, kName);
    ASSERT_TRUE(copy) << copy.error();
    const fs::path work = placing.work();
    if (c.prepare) c.prepare(placing);
    // Taken after prepare, so that the state to be preserved includes what the case has put there.
    // The tree covers the content and what_stands the kind of thing at the path, such as a folder.
    const auto before = tree_of(placing.bundle());
    const std::string standing_before = what_stands(placing.bundle());

    const auto started = std::chrono::steady_clock::now();
    const auto placed = place_bundle({.image = placing.image(),
                                      .work_folder = work,
                                      .copy = *copy,
                                      .install_root = placing.root(),
                                      .bundle_name = kBundle,
                                      .name = kName,
                                      .version = "1.4.0"},
                                     placing.programs);
    // The pausing copy would take 600000 ms, which is ten minutes. Ending within 20 seconds shows
    // that the program was stopped and not waited for, with ample room for a slow computer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    // An empty message means success and stays empty; the closing sentence belongs to failures
    // only.
    std::string message = c.message.empty() ? "" : c.message + kNothing;
    for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"{root}", placing.root().string()},
                                             {"{bundle}", placing.bundle().string()},
                                             {"{work}", work.string()},
                                             {"{ditto}", testing::standin("ditto").string()},
                                             {"{hdiutil}", testing::standin("hdiutil").string()}}) {
      // Replaces the first occurrence of each placeholder, which is enough because no message in
      // the table has the same one twice.
      if (const auto at = message.find(placeholder); at != std::string::npos)
        message.replace(at, placeholder.size(), value);
    }
    // Success is written as an empty string, so this one comparison catches an unexpected success,
    // an unexpected failure and a wrong sentence.
    EXPECT_EQ(placed ? "" : placed.error(), message);

    EXPECT_EQ(placing.version_at(placing.bundle()), c.after);
    if (!placed) {
      EXPECT_EQ(tree_of(placing.bundle()), before) << "the bundle in place is exactly as it was";
      EXPECT_EQ(what_stands(placing.bundle()), standing_before) << "what stands at its place is untouched";
    } else {
      const auto after = tree_of(placing.bundle());
      EXPECT_FALSE(after.contains("Contents/old-only.txt")) << "the old version's files are gone";
      // Only the end is compared because an entry for a file starts with its kind and mode, as in
      // "f 755 " for the program below.
      EXPECT_TRUE(after.at("Contents/new-only.txt").ends_with(" new"));
      EXPECT_EQ(after.at("Contents/MacOS/vantor"), "f 755 #!/bin/sh\n") << "modes are kept";
      EXPECT_EQ(after.at("Contents/new-link"), "l MacOS/vantor") << "links stay links";
      // The copy's folder holds the bundle that was there, for the caller to remove, or is gone.
      EXPECT_EQ(placing.version_at(*copy), c.before);
      // For a bundle in place of 1.3.0, the install folder ends with 1.4.0 at the bundle's place
      // and the untouched 1.3.0 tree under the reserved copy's name.
      if (c.before) {
        EXPECT_EQ(tree_of(*copy), before) << "the previous bundle, whole";
      } else {
        // symlink_status makes a dangling link count as something left behind, which a plain
        // exists on the path would miss.
        EXPECT_FALSE(fs::exists(fs::symlink_status(*copy)));
      }
    }
    // This holds for failures as well: a refused package must not leave its image attached. In the
    // one exception the detach itself hangs, and the placing still succeeds, because the bundle is
    // already in place by then.
    EXPECT_EQ(placing.attached().empty(), !c.stays_attached) << "the image is detached";
  }
}

TEST(ReserveCopy, MakesAnEmptyFolderBesideTheBundleOrSaysTheFolderCannotBeWritten) {
  const TempDir home;
  const fs::path root = home.path() / "Applications";
  fs::create_directories(root);
  // Two calls with the same arguments must give two different folders, so a second reservation
  // cannot end up in the folder of the first.
  const auto first = reserve_copy(root, kBundle, kName);
  const auto second = reserve_copy(root, kBundle, kName);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  for (const fs::path& copy : {*first, *second}) {
    EXPECT_EQ(copy.parent_path(), root);
    // Ties the two functions together: a name that reserve_copy makes must be one that
    // is_copy_name knows, or the copies could not be told from other folders later.
    EXPECT_TRUE(is_copy_name(copy.filename().string(), kBundle)) << copy;
    EXPECT_EQ(what_stands(copy), "folder");
    EXPECT_TRUE(fs::is_empty(copy));
  }

  // A file where the install folder must be: writing there is refused even to root, who runs CI.
  const fs::path file = home.path() / "file";
  // Creating something below a plain file fails with "Not a directory" whatever the user's rights,
  // whereas root would pass a mere lack of write permission.
  testing::write_file(file, "not a folder");
  const auto refused = reserve_copy(file, kBundle, kName);
  EXPECT_EQ(refused ? refused->string() : refused.error(),
            "Tool vantor could not be installed: the folder " + file.string() +
                " cannot be written (Not a directory). Nothing was installed.");
}

TEST(IsCopyName, KnowsTheCopiesOfOneBundleFolderInAnyLetterCase) {
  struct Case {
    std::string file_name;
    bool copy;
  };
  // A copy's name is a dot, the bundle's folder name, ".new-" and exactly eight hexadecimal
  // digits. Letter case is ignored in the bundle's name and in the marker, but the digits must be
  // lower case: 0123abcd passes and 0123ABCD does not. The near misses have seven digits, nine
  // digits, a g among them or none at all; the others lack the leading dot, name another bundle or
  // carry another marker.
  const Case cases[] = {
      {".Tool vantor.app.new-0123abcd", true},
      {".TOOL VANTOR.APP.new-89efcd01", true},
      {".tool vantor.app.NEW-0123abcd", true},
      {".Tool vantor.app.new-0123ABCD", false},
      {".Tool vantor.app.new-0123abc", false},
      {".Tool vantor.app.new-0123abcde", false},
      {".Tool vantor.app.new-0123abcg", false},
      {".Tool vantor.app.new-", false},
      {"Tool vantor.app.new-0123abcd", false},
      {".Tool other.app.new-0123abcd", false},
      {".Tool vantor.app.old-0123abcd", false},
      {"Tool vantor.app", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_copy_name(c.file_name, kBundle), c.copy) << c.file_name;
}

TEST(CheckFreeSpace, RefusesWhenTheFolderHasLessRoomThanNeeded) {
  const TempDir home;
  // Measured once for the table; the 16 GiB added below keep that case too large even if the free
  // space grows before the check runs.
  const auto free = os::free_bytes(home.path());
  ASSERT_TRUE(free) << free.error();
  struct Case {
    std::string name;
    fs::path folder;
    std::uint64_t needed;
    std::string answer;  // "ok" or the message
  };
  const fs::path missing = home.path() / "missing";
  // The largest 64-bit number guards against arithmetic that wraps: adding even one byte to it
  // would give 0 and seem to fit. The missing folder is refused though nothing is needed, so a
  // need of 0 does not skip looking at the folder.
  const Case cases[] = {
      {"nothing needed", home.path(), 0, "ok"},
      {"a little needed", home.path(), 4096, "ok"},
      {"more than the disk", home.path(), *free + (std::uint64_t{16} << 30),
       "There is not enough free space in " + home.path().string() + " for Tool vantor." + kNothing},
      {"the most there can be", home.path(), std::numeric_limits<std::uint64_t>::max(),
       "There is not enough free space in " + home.path().string() + " for Tool vantor." + kNothing},
      {"a missing folder", missing, 0,
       "Tool vantor could not be installed: the folder " + missing.string() +
           " cannot be written (No such file or directory)." + kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_free_space(c.folder, c.needed, kName);
    EXPECT_EQ(checked ? "ok" : checked.error(), c.answer);
  }
}

// Each case is asked twice, with the new bundle's identifier and without it. Without it another
// maker's bundle passes, since there is nothing to compare with yet, so the later check with the
// identifier is the one that protects it. What is no bundle at all is refused both times.
TEST(CheckBundlePlace, AcceptsOnlyNothingOrTheToolsOwnBundleAndTouchesWhatStandsThere) {
  const os::MacPrograms programs = testing::standin_programs();
  struct Case {
    std::string name;
    std::function<void(const fs::path& home, const fs::path& bundle)> prepare;
    std::string answer;          // with the new bundle's identifier known: "ok" or the message
    std::string before_package;  // with it not known yet
  };
  const std::string not_a_bundle = "Tool vantor could not be installed: {bundle} is not an application bundle.";
  // Left open at the bracket: each case adds the identifier as it should appear and closes the
  // sentence.
  const std::string other = "Tool vantor could not be installed: {bundle} is the bundle of another app (";
  // Makes a prepare step that writes a 1.3.0 bundle with the given identifier, so these cases
  // differ in the identifier alone.
  const auto bundle_of = [](const std::string& identifier) {
    return [identifier](const fs::path&, const fs::path& bundle) {
      testing::write_bundle(bundle.parent_path(), kBundle, "1.3.0", {}, identifier);
    };
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, "ok", "ok"},
      {"the tool's own bundle", bundle_of(testing::kTestIdentifier), "ok", "ok"},
      {"the tool's own bundle without a version",
       [](const fs::path&, const fs::path& bundle) {
         // Ownership is decided by the identifier alone, so the tool's own bundle is accepted even
         // when its version is missing.
         testing::write_file(bundle / "Contents" / "Info.plist", R"({"CFBundleIdentifier":"app.test"})");
       },
       "ok", "ok"},
      {"another maker's bundle", bundle_of("com.othermaker.other"), other + "com.othermaker.other).", "ok"},
      {"a bundle whose identifier differs in letter case", bundle_of("App.Test"), other + "App.Test).", "ok"},
      {"another bundle with markup and line breaks in its identifier", bundle_of("<b>x</b>\n&" + std::string(200, 'z')),
       other + "?b?x??b???" + std::string(90, 'z') + "\u2026).", "ok"},
      {"an empty folder", [](const fs::path&, const fs::path& bundle) { fs::create_directories(bundle); }, not_a_bundle,
       not_a_bundle},
      {"a plain folder of the person's",
       [](const fs::path&, const fs::path& bundle) { testing::write_file(bundle / "notes.txt", "the person's"); },
       not_a_bundle, not_a_bundle},
      {"an Info.plist that is not a property list",
       [](const fs::path&, const fs::path& bundle) {
         testing::write_file(bundle / "Contents" / "Info.plist", "exit 1\n");
       },
       not_a_bundle, not_a_bundle},
      {"an Info.plist without an identifier",
       [](const fs::path&, const fs::path& bundle) {
         testing::write_file(bundle / "Contents" / "Info.plist", R"({"CFBundleShortVersionString":"1.3.0"})");
       },
       not_a_bundle, not_a_bundle},
      {"a file", [](const fs::path&, const fs::path& bundle) { testing::write_file(bundle, "not a bundle"); },
       not_a_bundle, not_a_bundle},
      {"a link to a bundle",
       [](const fs::path& home, const fs::path& bundle) {
         // The target carries the tool's own identifier, so only the link can be the reason for
         // the refusal. It lies under home, where the tree comparison sees it too.
         testing::write_bundle(home / "elsewhere", kBundle, "1.3.0");
         fs::create_directory_symlink(home / "elsewhere" / kBundle, bundle);
       },
       not_a_bundle, not_a_bundle},
      {"a link to nothing",
       [](const fs::path& home, const fs::path& bundle) { fs::create_symlink(home / "nowhere", bundle); }, not_a_bundle,
       not_a_bundle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir home;
    const fs::path bundle = home.path() / "Applications" / kBundle;
    fs::create_directories(bundle.parent_path());
    c.prepare(home.path(), bundle);
    // The whole home is recorded, not just the bundle's place, so a change made through a link to
    // its target would show as well.
    const auto tree = tree_of(home.path());
    const auto message = [&](std::string answer) {
      if (answer == "ok") return answer;
      // The 8 is the length of "{bundle}". An answer other than ok must contain the placeholder,
      // because replace throws when find has found nothing.
      answer.replace(answer.find("{bundle}"), 8, bundle.string());
      return answer + kNothing;
    };
    const auto checked = check_bundle_place(bundle, testing::kTestIdentifier, kName, programs);
    EXPECT_EQ(checked ? "ok" : checked.error(), message(c.answer));
    // Runs on the same folder as the check before it, so the tree comparison that follows covers
    // both calls.
    const auto early = check_bundle_place(bundle, std::nullopt, kName, programs);
    EXPECT_EQ(early ? "ok" : early.error(), message(c.before_package));
    EXPECT_EQ(tree_of(home.path()), tree) << "what stands there is untouched";
  }
}

}  // namespace
}  // namespace quillbeat
