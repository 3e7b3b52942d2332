// quillbeat.exe's page pack (quillbeat-pack-ui --stored): every page file under its path with its type,
// unpacking to exactly the bytes of ui/, the bridge script as src/lib/host/bridge.js is, and the icons,
// read back from the source tree through Wine's drive for the root folder.
#include "app/page_pack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace quillbeat {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = QUILLBEAT_SOURCE_DIR;

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WindowPagePack, HoldsEveryPageFileAsItIsWithItsType) {
  const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
  };
  std::set<std::string> paths;
  for (const PageFile& file : packed_page_files()) {
    const std::string path(file.path);
    ASSERT_TRUE(path.starts_with("/")) << path;
    paths.insert(path);
    EXPECT_EQ(std::string(file.content_type), types.at(fs::path(path).extension().string())) << path;
    const auto unpacked = unpack(file);
    ASSERT_TRUE(unpacked) << path;
    const std::string original = bytes_of(kSource / "ui" / path.substr(1));
    ASSERT_FALSE(original.empty()) << path;
    EXPECT_EQ(*unpacked, original) << path;
  }
  for (const char* path :
       {"/index.html", "/app.js", "/theme.js", "/app.css", "/kit.css", "/tokens.css", "/mark.svg", "/icons/vantor.png",
        "/icons/mellic.png", "/icons/orlend.png", "/icons/pasquen.png", "/icons/torvish.png", "/icons/quenby.png"}) {
    EXPECT_TRUE(paths.contains(path)) << path;
  }
}

TEST(WindowPagePack, HoldsTheBridgeScriptAndTheIcons) {
  EXPECT_EQ(packed_bridge_script(), bytes_of(kSource / "src" / "lib" / "host" / "bridge.js"));
  ASSERT_EQ(packed_icons().size(), 2u);
  EXPECT_EQ(packed_icons()[0], bytes_of(kSource / "icons" / "128x128.png"));
  EXPECT_EQ(packed_icons()[1], bytes_of(kSource / "icons" / "256x256.png"));
}

}  // namespace
}  // namespace quillbeat
