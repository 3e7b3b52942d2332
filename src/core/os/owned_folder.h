// A folder this program made for its own work, removed with everything in it when the object goes,
// whatever way the work ended. Portable (std::filesystem only); one object per folder, used by one
// thread at a time.
#pragma once

#include <filesystem>

namespace quillbeat::os {

class OwnedFolder {
 public:
  explicit OwnedFolder(std::filesystem::path path) : path_(std::move(path)) {}
  // Removes the folder and all it holds; a folder already gone, or one that cannot be removed whole,
  // is let be (the work is over either way).
  ~OwnedFolder();
  OwnedFolder(const OwnedFolder&) = delete;
  OwnedFolder& operator=(const OwnedFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quillbeat::os
