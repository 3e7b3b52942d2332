// One tool's install for the macOS rules, after the refresh chose its package: the lock of the
// tool's bundle folder, the clearing of what a killed install left, the status check, the space check,
// the streamed download and its checks, and the placing of the bundle. Runs on one job's thread;
// installs of one bundle folder, from any number of jobs or processes, take turns through a lock file
// under the data directory (install_leftovers.h), and the process does not end while a bundle is
// being placed (placing_gate.h).
#pragma once

#include "core/catalogue.h"
#include "core/fetch.h"
#include "core/job_context.h"
#include "core/manifest.h"
#include "core/words.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillbeat {

// A tool that is in place: how it got there and the sentence for the person.
struct ToolInPlace {
  InstallOutcome outcome = InstallOutcome::installed;
  std::string message;
};

// Told each phase word as it begins: "downloading {done} {total}" (see ProgressSink in download.h
// for when), then "verifying", then "installing". All before install_package returns.
using PhaseSink = std::function<void(const std::string& phase)>;

// Where an install works and where the tool goes.
struct InstallPlaces {
  std::filesystem::path data_directory;  // work folders and lock files go in "{data_directory}/installing"
  std::filesystem::path install_root;    // resolve_install_root's folder; empty when there is none
};

// Installs `package` for `entry` unless the installed bundle is already at least its version. It
// first takes the bundle folder's lock (a second install of the same folder waits for the first to
// end, so it answers "already installed" when the first one succeeded) and clears what a killed
// install of that folder left, whatever it then answers.
// Success ({name} is entry.name):
//   updated:           "{name} is updated to {version}."
//   installed:         "{name} {version} is installed."
//   already_installed: "{name} {installed version} is already installed." (also when it is newer)
// Failure: one sentence naming the tool, ending "Nothing was installed." where nothing changed (the
// download's and placing's messages in download.h and place_bundle.h), the fetcher's own message for
// a failed transfer, or:
//   "{name} could not be installed: this account has no home folder to install into. Nothing was
//    installed." (an empty install_root: resolve_install_root found no absolute HOME)
//   "{name} could not be installed: {bundle path} is not an application bundle. Nothing was installed."
//    (anything but a real folder at the bundle's place, which is left untouched)
//   "There is not enough free space in {folder} for {name}. Nothing was installed." (for the download,
//    and once the image is open for the bundle it holds)
//   "{name} could not be installed: the folder {folder} cannot be written ({system text}). Nothing
//    was installed."
// Whatever happens, the previously installed bundle is whole, and the install's own files (download,
// mount folder, copy) are gone when it returns; those of a killed install go with the next install of
// the folder, or when a program starts (LeftoverClearing).
[[nodiscard]] std::expected<ToolInPlace, std::string> install_package(const AppEntry& entry, const AppPackage& package,
                                                                      const InstallPlaces& places,
                                                                      const JobContext& context, Fetcher& fetcher,
                                                                      const PhaseSink& phase);

}  // namespace quillbeat
