// Where an install works, and clearing what a killed install left there. Installs of one bundle
// folder take turns through a lock file and share one work folder under "{data}/installing": "{key}.lock"
// and "{key}.work", {key} being the bundle_name with its ASCII letters lower-cased, so that names the
// usual Mac file system takes for one folder ("Tool.app", "tool.app") share them. The work folder holds
// the download, the image's mount folders ("mount-*") and a note naming the copy beside the bundle
// (place_bundle.h's reserve_copy); a killed install leaves at most those and the copy.
// The work folders are the program's own: nothing here lists or removes anything through a link
// standing in their place, and the detach program is run only on real, non-empty mount folders.
// Safe from several threads and processes; clearing a bundle's leftovers needs its lock.
#pragma once

#include "core/os/mac_programs.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace quillbeat {

// One bundle folder's lock file and work folder.
struct BundleWork {
  std::filesystem::path lock;
  std::filesystem::path folder;
};

// Whether `data_directory` may hold work folders and be cleared: only an absolute one. The "." that
// os::data_directory gives when the system names no folder is wherever the program was started, and
// what stands there is the person's, not the program's.
[[nodiscard]] bool is_own_data_directory(const std::filesystem::path& data_directory);

// "{data_directory}/installing", where every bundle's lock file and work folder go.
[[nodiscard]] std::filesystem::path work_root(const std::filesystem::path& data_directory);

// The lock file and work folder of the bundle folder `bundle_name`.
[[nodiscard]] BundleWork bundle_work(const std::filesystem::path& data_directory, std::string_view bundle_name);

// Writes the note naming `copy` into the work folder, so that the copy goes with the work folder even
// when the install folder is not known (clear_all_leftovers). Gives the system's text on failure.
[[nodiscard]] std::expected<void, std::string> note_copy(const BundleWork& work, const std::filesystem::path& copy);

// Clears what a killed install of `bundle_name` left: detaches the images still attached in its work
// folder, removes the copy its note names and every copy of the bundle in `install_root` (copy names
// compared with letter case ignored), then the work folder. Anything but a real folder standing at the
// work folder's name, a link included, is removed as it is. Failures are not reported: what stays is
// cleared the next time. The caller holds the bundle's lock.
void clear_bundle_leftovers(const BundleWork& work, const std::filesystem::path& install_root,
                            std::string_view bundle_name, const os::MacPrograms& programs);

// Clears the work folder (and the copy its note names) of every bundle whose lock is free at that
// moment; a bundle whose lock is held is being installed, and that install clears its own. Does
// nothing at all unless is_own_data_directory(data_directory).
void clear_all_leftovers(const std::filesystem::path& data_directory, const os::MacPrograms& programs);

// What a program makes once when it starts, before any command: clear_all_leftovers on a thread of
// its own, started at once, so that nothing on the window's thread waits for it. The object waits for
// the thread when it goes; a program that ends with _Exit does not.
class LeftoverClearing {
 public:
  LeftoverClearing(std::filesystem::path data_directory, os::MacPrograms programs);

 private:
  std::jthread thread_;
};

}  // namespace quillbeat
