// One tool's install for the macOS rules, after the refresh chose its package: the lock of the
// tool's bundle folder, the clearing of what a killed install left, the status check, the space check,
// the streamed download and its checks, and the placing of the bundle. Runs on one job's thread;
// installs of one bundle folder, from any number of jobs or processes, take turns through a lock file
// under the data directory (install_leftovers.h), and the process does not end while a bundle is
// being placed (placing_gate.h).
#pragma once

#include "core/catalogue/catalogue.h"
#include "core/catalogue/manifest.h"
#include "core/net/fetch.h"
#include "core/os/mac_programs.h"
#include "core/text/words.h"

#include <cstdint>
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

// One step of a tool's install as it begins. For downloading also the bytes received so far and the
// signed size, told as ProgressSink in download.h describes; 0 and 0 for the other steps.
struct PhaseReport {
  InstallPhase phase = InstallPhase::downloading;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// Told waiting first when another install holds the bundle folder's lock, then the downloading
// reports, then verifying, then installing; all before install_package returns.
using PhaseSink = std::function<void(const PhaseReport& report)>;

// Where an install works and where the tool goes.
struct InstallPlaces {
  std::filesystem::path data_directory;  // work folders and lock files go in "{data_directory}/installing"
  std::filesystem::path install_root;    // resolve_install_root's folder; empty when there is none
};

// Installs `package` for `entry` unless the installed bundle is already at least its version. It
// first takes the bundle folder's lock (a second install of the same folder waits for the first to
// end, so it answers "already installed" when the first one succeeded) and clears what a killed
// install of that folder left, whatever it then answers.
// Success: `updated`, `installed` or `already_installed` (also when the installed one is newer) with
// its sentence from install_sentences.h. Failure: one sentence naming the tool, from install_sentences.h
// (the install folder's, the download's and the placing's), or the fetcher's own message for a failed
// transfer. An empty install_root (resolve_install_root found no absolute HOME), or a data directory
// that is not absolute (is_own_data_directory), gets no_home_folder's, and nothing is made or cleared;
// anything but the tool's own bundle at the bundle's place, which is left untouched, gets
// check_bundle_place's (whose bundle it is, once the package is open); the free space is checked for
// the download, and once the image is open for the bundle it holds.
// Whatever happens, the previously installed bundle is whole, and the install's own files (download,
// mount folder, copy) are gone when it returns; those of a killed install go with the next install of
// the folder, or when a program starts (LeftoverClearing).
[[nodiscard]] std::expected<ToolInPlace, std::string> install_package(const ToolEntry& entry,
                                                                      const ToolPackage& package,
                                                                      const InstallPlaces& places,
                                                                      const os::MacPrograms& programs, Fetcher& fetcher,
                                                                      const PhaseSink& phase);

}  // namespace quillbeat
