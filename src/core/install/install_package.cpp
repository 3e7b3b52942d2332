#include "core/install/install_package.h"

#include "core/catalogue/tool_status.h"
#include "core/install/download.h"
#include "core/install/install_leftovers.h"
#include "core/install/install_sentences.h"
#include "core/install/place_bundle.h"
#include "core/install/placing_gate.h"
#include "core/os/os.h"
#include "core/os/owned_folder.h"

#include <optional>
#include <system_error>

namespace quillbeat {
namespace {

constexpr std::string_view kDownloadPrefix = "download-";
constexpr std::string_view kImageName = "package.dmg";

// The installed bundle's version, when there is a bundle folder and its version can be read.
std::optional<std::string> installed_version(const std::filesystem::path& root, const ToolEntry& entry,
                                             const os::MacPrograms& programs) {
  const std::filesystem::path bundle = root / entry.bundle_name;
  std::error_code error;
  if (!std::filesystem::is_directory(bundle, error)) return std::nullopt;
  return probe_installed_version(bundle, programs.plutil, programs.time_limits.property_list);
}

// The answer when the installed bundle is already at least the signed version.
std::optional<ToolInPlace> already_installed(const std::optional<std::string>& installed, const ToolEntry& entry,
                                             const ToolPackage& package) {
  const ToolStatus status = tool_status(installed, package.version);
  if (status != ToolStatus::up_to_date && status != ToolStatus::newer_installed) return std::nullopt;
  return ToolInPlace{InstallOutcome::already_installed, install_sentences::already_installed(entry.name, *installed)};
}

// The bundle folder's lock. When another install of the folder (another job, the login run, another
// program) holds it, the person is told so first, and this install waits for its turn.
std::expected<os::FileLock, std::string> take_turn(const std::filesystem::path& lock, const PhaseSink& phase) {
  auto free = os::try_lock_file(lock);
  if (!free) return std::unexpected(free.error());
  if (*free) return std::move(**free);
  phase({.phase = InstallPhase::waiting});
  return os::lock_file(lock);
}

}  // namespace

std::expected<ToolInPlace, std::string> install_package(const ToolEntry& entry, const ToolPackage& package,
                                                        const InstallPlaces& places, const os::MacPrograms& programs,
                                                        Fetcher& fetcher, const PhaseSink& phase) {
  const std::string& name = entry.name;
  const std::filesystem::path& root = places.install_root;
  // Without an absolute home there is no install folder, and no folder of the program's own for its
  // locks and work files either: the working folder is the person's.
  if (root.empty() || !is_own_data_directory(places.data_directory)) {
    return std::unexpected(install_sentences::no_home_folder(name));
  }
  const std::filesystem::path work_folders = work_root(places.data_directory);
  std::error_code error;
  std::filesystem::create_directories(places.data_directory, error);
  if (error) return std::unexpected(install_sentences::cannot_write(name, places.data_directory, error.message()));
  if (auto made = os::create_private_directory(work_folders); !made) {
    return std::unexpected(install_sentences::cannot_write(name, work_folders, made.error()));
  }
  const BundleWork work = bundle_work(places.data_directory, entry.bundle_name);
  const auto lock = take_turn(work.lock, phase);
  if (!lock) return std::unexpected(install_sentences::cannot_write(name, work_folders, lock.error()));

  // Before anything is decided, so that whatever the answer, nothing a killed install left stays.
  // Another install of this bundle folder may also have ended while this one waited for the lock.
  clear_bundle_leftovers(work, root, entry.bundle_name, programs);
  const std::optional<std::string> installed = installed_version(root, entry, programs);
  if (auto done = already_installed(installed, entry, package)) return *done;
  const InstallOutcome outcome = installed ? InstallOutcome::updated : InstallOutcome::installed;
  // Refused before anything is downloaded when what stands there is no bundle at all; whose bundle it
  // is can be told only once the package is open (place_bundle).
  if (auto place = check_bundle_place(root / entry.bundle_name, std::nullopt, name, programs); !place) {
    return std::unexpected(place.error());
  }

  if (auto made = os::create_private_directory(work.folder); !made) {
    return std::unexpected(install_sentences::cannot_write(name, work.folder, made.error()));
  }
  // Declared before the files, so that a turn taken for placing lasts until they are gone. The install's
  // own files go when it ends, however it ends: the copy folder (which after a swap holds the previous
  // bundle) first, then the work folder (download and mount folder).
  std::optional<PlacingTurn> placing;
  const os::OwnedFolder work_files(work.folder);
  std::optional<os::OwnedFolder> copy_files;

  if (auto space = check_free_space(work.folder, package.size, name); !space) return std::unexpected(space.error());
  if (auto space = check_free_space(root, package.size, name); !space) return std::unexpected(space.error());
  auto copy = reserve_copy(root, entry.bundle_name, name);
  if (!copy) return std::unexpected(copy.error());
  copy_files.emplace(*copy);
  if (auto noted = note_copy(work, *copy); !noted)
    return std::unexpected(install_sentences::cannot_write(name, work.folder, noted.error()));

  const auto download_folder = os::create_unique_private_directory(work.folder, kDownloadPrefix);
  if (!download_folder)
    return std::unexpected(install_sentences::cannot_write(name, work.folder, download_folder.error()));
  const std::filesystem::path image = *download_folder / kImageName;
  const auto downloaded = download_package(fetcher, package, name, image, [&](std::uint64_t done, std::uint64_t total) {
    phase({.phase = InstallPhase::downloading, .done = done, .total = total});
  });
  if (!downloaded) return std::unexpected(downloaded.error());

  phase({.phase = InstallPhase::verifying});
  if (auto verified = verify_package(*downloaded, package, name); !verified) return std::unexpected(verified.error());

  // From here the process ends only once the bundle is placed (or refused) and the files are gone.
  placing.emplace();
  phase({.phase = InstallPhase::installing});
  const BundlePlacement placement{.image = image,
                                  .work_folder = work.folder,
                                  .copy = *copy,
                                  .install_root = root,
                                  .bundle_name = entry.bundle_name,
                                  .name = name,
                                  .version = package.version};
  if (auto placed = place_bundle(placement, programs); !placed) return std::unexpected(placed.error());

  if (outcome == InstallOutcome::updated) {
    return ToolInPlace{outcome, install_sentences::updated(name, package.version)};
  }
  return ToolInPlace{outcome, install_sentences::installed(name, package.version)};
}

}  // namespace quillbeat
