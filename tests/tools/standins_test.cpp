// The stand-ins for macOS's hdiutil, ditto and plutil keep the contract written at the top of each
// (tools/standins/): the demo and the install tests rely on it.
#include "core/os/run_program.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using testing::read_file;
using testing::standin;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

using Result = std::expected<std::string, std::string>;

// Gives both outcomes a text of their own, so that one EXPECT_EQ compares success with failure and
// prints whichever came. An empty output reads ok "", and an error x reads failed "x". Callers
// pass plain strings or std::unexpected, which convert to Result on the way in.
std::string describe(const Result& result) {
  return result ? "ok \"" + *result + '"' : "failed \"" + result.error() + '"';
}

// The tests compare the error whole, so this mode has to hand back the tool's own message with
// nothing added. The minute bounds a tool that hangs.
Result run(std::string_view tool, const std::vector<std::string>& arguments) {
  return os::run_program(standin(tool), arguments, std::chrono::minutes(1), os::ExitFailure::kProgramErrorLine);
}

TEST(HdiutilStandIn, OpensATarArchiveAsAnImageAndEmptiesTheMountOnDetach) {
  const TempDir temp;
  const fs::path source = temp.path() / "source";
  testing::write_bundle(source, "Tool.app", "1.0.0", {{"Contents/data", "bytes"}});
  // The source folder holds Tool.app at its top, so the bundle must appear directly under the
  // mount.
  write_file(temp.path() / "image.dmg", testing::pack_image(source));
  write_file(temp.path() / "junk.dmg", std::string(5000, 'j'));
  const fs::path mount = temp.path() / "mount";
  // The mount folder is made here because attaching to a folder that does not exist is one of the
  // failures expected below.
  fs::create_directory(mount);
  const std::string image = (temp.path() / "image.dmg").string();
  const std::string junk = (temp.path() / "junk.dmg").string();
  const std::string m = mount.string();
  // The mount switch stands last because with() appends the mount and then the image right after
  // it.
  const std::vector<std::string> attach = {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint"};
  // Takes the head by value, so `attach` stays as it is and serves several rows.
  const auto with = [&](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };

  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    Result expected;
    bool bundle_in_mount;
  };
  // The rows run in this order on one mount: attach fills it, detach empties it, the second attach
  // shows the emptied folder can be used again, and the forced detach leaves it empty for the
  // failures after it. Moving a row changes what the later ones start from.
  const Case cases[] = {
      {"attach", with(attach, {m, image}), "", true},
      {"detach", {"detach", m}, "", false},
      {"attach again", with(attach, {m, image}), "", true},
      {"forced detach", {"detach", m, "-force"}, "", false},
      {"not an archive", with(attach, {m, junk}), std::unexpected("hdiutil: attach failed - image not recognized"),
       false},
      {"a missing mount folder", with(attach, {m + "-missing", image}),
       std::unexpected("hdiutil: attach failed - No such file or directory"), false},
      {"arguments in another order",
       {"attach", "-readonly", "-nobrowse", "-noautoopen", "-mountpoint", m, image},
       std::unexpected("usage: hdiutil attach -nobrowse -readonly -noautoopen -mountpoint MOUNT IMAGE"),
       false},
      {"detach of a missing folder",
       {"detach", m + "-missing"},
       std::unexpected("hdiutil: detach failed - No such file or directory"),
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(run("hdiutil", c.arguments)), describe(c.expected)) << c.name;
    // This leans on read_file giving something other than "bytes" when the file is absent, as it
    // is after a detach.
    EXPECT_EQ(read_file(mount / "Tool.app" / "Contents" / "data") == "bytes", c.bundle_in_mount) << c.name;
    // A missing data file alone could still leave Tool.app's folders behind, so the whole mount
    // has to be empty.
    if (!c.bundle_in_mount) {
      EXPECT_TRUE(fs::is_empty(mount)) << c.name;
    }
  }
}

TEST(DittoStandIn, CopiesFilesModesAndLinksIntoANewOrExistingFolder) {
  const TempDir temp;
  const fs::path source = temp.path() / "Tool.app";
  write_file(source / "Contents" / "MacOS" / "tool", "program");
  // 0750 here and 0751 on the bundle are not modes that a usual umask gives new files and folders
  // (0644 and 0755 under 022), so finding them on the copy shows they were carried over.
  fs::permissions(source / "Contents" / "MacOS" / "tool", fs::perms(0750));
  fs::permissions(source, fs::perms(0751));
  // The target is relative to the link's own folder, so in the copy it leads to the copied tool.
  // The dangling link beside it would break a copy that followed links instead of recreating them.
  fs::create_symlink("MacOS/tool", source / "Contents" / "link");
  fs::create_symlink("/nonexistent", source / "Contents" / "dangling");

  // The second round starts from a folder with a default mode, so it also checks that an existing
  // destination takes on the source's mode.
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "into an existing folder" : "into a new folder");
    const fs::path copy = temp.path() / (exists ? "existing" : "new");
    if (exists) fs::create_directory(copy);
    EXPECT_EQ(describe(run("ditto", {source.string(), copy.string()})), describe(""));
    EXPECT_EQ(read_file(copy / "Contents" / "MacOS" / "tool"), "program");
    EXPECT_EQ(fs::status(copy / "Contents" / "MacOS" / "tool").permissions(), fs::perms(0750));
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0751));
    EXPECT_TRUE(fs::is_symlink(copy / "Contents" / "link"));
    EXPECT_EQ(fs::read_symlink(copy / "Contents" / "link"), "MacOS/tool");
    EXPECT_EQ(fs::read_symlink(copy / "Contents" / "dangling"), "/nonexistent");
  }

  // A source that is itself a link to a folder is refused, with the link's path in the message,
  // and the destination must not be created.
  fs::create_directory_symlink(source, temp.path() / "Linked.app");
  const std::string linked = (temp.path() / "Linked.app").string();
  EXPECT_EQ(describe(run("ditto", {linked, (temp.path() / "x").string()})),
            describe(std::unexpected("ditto: " + linked + ": Not a directory")));
  EXPECT_FALSE(fs::exists(temp.path() / "x"));
  // A plain file where the destination's parent folder should be makes the copy fail, and the
  // message names the destination, not the source.
  write_file(temp.path() / "file", "x");
  const std::string below_file = (temp.path() / "file" / "copy").string();
  EXPECT_EQ(describe(run("ditto", {source.string(), below_file})),
            describe(std::unexpected("ditto: " + below_file + ": Not a directory")));
}

TEST(DittoStandIn, CanBeSlowedPerFile) {
  const TempDir temp;
  for (int i = 0; i < 5; ++i) write_file(temp.path() / "Tool.app" / ("file-" + std::to_string(i)), "x");
  const std::string source = (temp.path() / "Tool.app").string();
  const auto start = std::chrono::steady_clock::now();
  // Going through env sets the pause for the child alone and leaves this process's environment
  // untouched. A failed run stops the test, since its timing would mean nothing.
  ASSERT_TRUE(os::run_program(
      "/usr/bin/env",
      {"QUILLBEAT_DITTO_PAUSE_MS=100", standin("ditto").string(), source, (temp.path() / "copy").string()},
      std::chrono::minutes(1)));
  // Five files at 100 ms each make at least 500 ms. Only the lower bound is checked, so a slow
  // machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(read_file(temp.path() / "copy" / "file-4"), "x");
}

TEST(PlutilStandIn, PrintsThePropertyListFileAsItIs) {
  const TempDir temp;
  const std::string plist = R"({"CFBundleIdentifier":"app.vantor","CFBundleShortVersionString":"1.2.3"})";
  write_file(temp.path() / "Info.plist", plist);
  const std::string path = (temp.path() / "Info.plist").string();
  EXPECT_EQ(describe(run("plutil", {"-convert", "json", "-o", "-", path})), describe(plist));
  // Only the format word differs from the call above, so the refusal comes from that word.
  EXPECT_EQ(describe(run("plutil", {"-convert", "xml1", "-o", "-", path})),
            describe(std::unexpected("unexpected argument: xml1")));
}

}  // namespace
}  // namespace quillbeat
