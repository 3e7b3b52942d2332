// The folder removed with all it holds when its owner goes, whichever way the work ended.
#include "core/os/owned_folder.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(OwnedFolder, GoesWithEverythingInItWhicheverWayTheWorkEnds) {
  const TempDir dir;
  struct Case {
    std::string name;
    bool throws;
    bool made;  // the work got as far as making the folder
  };
  const std::vector<Case> cases = {
      {"work that ends well", false, true},
      {"work that throws", true, true},
      {"work that never made its folder", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = dir.path() / "work";
    const std::filesystem::path beside = dir.path() / "beside.txt";
    write_file(beside, "not the work's");
    try {
      const os::OwnedFolder owned(folder);
      EXPECT_EQ(owned.path(), folder);
      if (c.made) {
        write_file(folder / "nested" / "deep" / "file.bin", "bytes");
        std::filesystem::create_directory_symlink(dir.path(), folder / "link-out");
      }
      if (c.throws) throw std::runtime_error("the work failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder)));
    // A link inside is removed, not followed.
    EXPECT_TRUE(std::filesystem::exists(beside));
  }
}

}  // namespace
}  // namespace quillbeat
