#include "core/install/install_leftovers.h"

#include "core/install/place_bundle.h"
#include "core/os/os.h"
#include "core/text/ascii.h"

#include <system_error>
#include <utility>
#include <vector>

namespace quillbeat {
namespace {

constexpr std::string_view kWorkFolder = "installing";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kWorkSuffix = ".work";
constexpr std::string_view kCopyNote = "copy";
// A note holds one path; anything longer was not written by note_copy.
constexpr std::size_t kCopyNoteLimit = 4096;

bool is_real_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
}

// The entries of a real folder; none when it cannot be read, and none of a link's target.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  if (!is_real_folder(folder)) return found;
  std::error_code error;
  std::filesystem::directory_iterator item(folder, error);
  for (; !error && item != std::filesystem::directory_iterator(); item.increment(error)) found.push_back(item->path());
  return found;
}

// The copy the work folder's note names, when the note is a real file naming a copy of the bundle
// folder `key`; a note cut short by a kill names nothing that passes.
std::optional<std::filesystem::path> noted_copy(const std::filesystem::path& note, std::string_view key) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(note, error))) return std::nullopt;
  const auto text = os::read_regular_file(note, kCopyNoteLimit);
  if (!text || text->empty()) return std::nullopt;
  const std::filesystem::path copy(*text);
  if (!copy.is_absolute() || !is_copy_name(copy.filename().string(), std::string(key))) return std::nullopt;
  return copy;
}

// Clears one work folder: the images still attached in its real mount folders are detached, the
// copy its note names is removed, then the folder itself; anything else standing at its name (a
// link, a file) is removed as it is.
void clear_work_folder(const std::filesystem::path& folder, std::string_view key, const os::MacPrograms& programs) {
  std::error_code error;
  if (!is_real_folder(folder)) {
    std::filesystem::remove(folder, error);
    return;
  }
  for (const std::filesystem::path& item : entries_of(folder)) {
    const std::string name = item.filename().string();
    if (name.starts_with(kMountPrefix) && is_real_folder(item) && !std::filesystem::is_empty(item, error)) {
      detach_image(item, programs);
    }
    if (name == kCopyNote) {
      if (const auto copy = noted_copy(item, key)) std::filesystem::remove_all(*copy, error);
    }
  }
  // remove_all removes links inside as links, never what they point to.
  std::filesystem::remove_all(folder, error);
}

}  // namespace

bool is_own_data_directory(const std::filesystem::path& data_directory) { return data_directory.is_absolute(); }

std::filesystem::path work_root(const std::filesystem::path& data_directory) { return data_directory / kWorkFolder; }

BundleWork bundle_work(const std::filesystem::path& data_directory, std::string_view bundle_name) {
  const std::string key = ascii_lower(bundle_name);
  const std::filesystem::path root = work_root(data_directory);
  return BundleWork{.lock = root / (key + std::string(kLockSuffix)), .folder = root / (key + std::string(kWorkSuffix))};
}

std::expected<void, std::string> note_copy(const BundleWork& work, const std::filesystem::path& copy) {
  auto note = os::create_exclusive_file(work.folder / kCopyNote);
  if (!note) return std::unexpected(note.error());
  if (auto written = note->write(copy.string()); !written) return written;
  return note->close();
}

void clear_bundle_leftovers(const BundleWork& work, const std::filesystem::path& install_root,
                            std::string_view bundle_name, const os::MacPrograms& programs) {
  const std::string key = ascii_lower(bundle_name);
  clear_work_folder(work.folder, key, programs);
  std::error_code error;
  for (const std::filesystem::path& item : entries_of(install_root)) {
    if (is_copy_name(item.filename().string(), key)) std::filesystem::remove_all(item, error);
  }
}

void clear_all_leftovers(const std::filesystem::path& data_directory, const os::MacPrograms& programs) {
  if (!is_own_data_directory(data_directory)) return;
  const std::filesystem::path root = work_root(data_directory);
  for (const std::filesystem::path& item : entries_of(root)) {
    const std::string name = item.filename().string();
    if (!name.ends_with(kWorkSuffix)) continue;
    const std::string key = name.substr(0, name.size() - kWorkSuffix.size());
    const auto lock = os::try_lock_file(root / (key + std::string(kLockSuffix)));
    if (!lock || !*lock) continue;
    clear_work_folder(item, key, programs);
  }
}

LeftoverClearing::LeftoverClearing(std::filesystem::path data_directory, os::MacPrograms programs)
    : thread_([data_directory = std::move(data_directory), programs = std::move(programs)] {
        clear_all_leftovers(data_directory, programs);
      }) {}

}  // namespace quillbeat
