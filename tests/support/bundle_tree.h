// What a bundle folder holds, and what stands at a path, as plain values: for comparing an installed
// bundle before and after a step that must leave it untouched. Plain functions; safe from any thread.
#pragma once

#include "support/temp_dir.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace quillbeat::testing {

inline std::string octal_mode(const std::filesystem::path& path) {
  std::ostringstream text;
  text << std::oct << static_cast<unsigned>(std::filesystem::symlink_status(path).permissions());
  return text.str();
}

// Everything inside `folder`: "d MODE" for a folder, "l TARGET" for a link, "f MODE BYTES" for a file;
// empty when `folder` is not a folder (a link to one included).
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  if (!fs::is_directory(fs::symlink_status(folder))) return tree;
  tree["."] = "d " + octal_mode(folder);
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string name = item.path().lexically_relative(folder).string();
    if (item.is_symlink()) {
      tree[name] = "l " + fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      tree[name] = "d " + octal_mode(item.path());
    } else {
      tree[name] = "f " + octal_mode(item.path()) + " " + read_file(item.path());
    }
  }
  return tree;
}

// What stands at `path` itself, links not followed: "nothing", "folder", "file {bytes}" or "link {target}".
inline std::string what_stands(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const fs::file_status status = fs::symlink_status(path);
  if (fs::is_symlink(status)) return "link " + fs::read_symlink(path).string();
  if (fs::is_directory(status)) return "folder";
  if (fs::is_regular_file(status)) return "file " + read_file(path);
  return fs::exists(status) ? "something else" : "nothing";
}

}  // namespace quillbeat::testing
