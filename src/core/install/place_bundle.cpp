/*
 * Takes a bundle from a disk image to its final place by way of a copy made beside that place.
 * reserve_copy makes the empty folder first; place_bundle then fills, checks and flushes it before
 * one exchange or rename puts it in place, so a refusal before that leaves the installed bundle
 * untouched. The figure from room_for feeds both the space check and ditto's time limit.
 * place_bundle holds the attached image as a local object, whose destructor detaches it on every
 * way out. attach_image reports which step failed, and place_bundle picks the sentence from that.
 */
#include "core/install/place_bundle.h"

#include "core/catalogue/tool_status.h"
#include "core/install/install_sentences.h"
#include "core/os/os.h"
#include "core/os/run_program.h"
#include "core/text/ascii.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <system_error>

namespace quillbeat {
namespace {

constexpr std::size_t kCopySuffixDigits = 8;

// reserve_copy builds its names from this and is_copy_name recognises them by it, so the two stay
// in step. "Foo.app" gives ".Foo.app.new-".
std::string copy_prefix(const std::string& bundle_name) { return "." + bundle_name + ".new-"; }

// The room a bundle's copy takes: each file's size rounded up to whole blocks, and a block for every
// folder and link. Links are not followed; what cannot be read counts for nothing (ditto will say).
std::uint64_t room_for(const std::filesystem::path& bundle) {
  constexpr std::uint64_t kBlock = 4096;
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = kBlock;
  std::error_code error;
  std::filesystem::recursive_directory_iterator item(bundle, error);
  for (; !error && item != std::filesystem::recursive_directory_iterator(); item.increment(error)) {
    std::uint64_t size = 0;
    if (std::filesystem::is_regular_file(item->symlink_status(error))) size = item->file_size(error);
    // A failed read counts as an empty file. The increment then overwrites the error, so one
    // unreadable entry does not end the walk; a failed increment does.
    if (error) size = 0;
    // 4097 bytes make 1 whole block and a remainder, so 2 blocks or 8192 bytes; an empty file, a
    // folder or a link is raised to 1 block below.
    const std::uint64_t blocks = size / kBlock + (size % kBlock != 0 ? 1 : 0);
    const std::uint64_t room = std::max<std::uint64_t>(blocks, 1) * kBlock;
    // Stops at the largest number instead of wrapping round to a small one, which would pass the
    // space check.
    total = room > kMost - total ? kMost : total + room;
  }
  return total;
}

// ditto's time limit: the base, and the per-MiB pace for the bundle's size, at most a day.
std::chrono::milliseconds copy_time_limit(std::uint64_t bytes, const os::ProgramTimeLimits& limits) {
  constexpr std::chrono::milliseconds kDay = std::chrono::hours(24);
  const std::uint64_t mib = bytes >> 20;
  const auto per_mib = static_cast<std::uint64_t>(std::max<std::int64_t>(limits.copy_per_mib.count(), 0));
  // Dividing first keeps the product below from overflowing. At a pace of 100 ms, 300 MiB add
  // 30,000 ms, and more than 864,000 MiB give the whole day straight away.
  if (per_mib != 0 && mib > static_cast<std::uint64_t>(kDay.count()) / per_mib) return kDay;
  return std::min(kDay, limits.copy_base + std::chrono::milliseconds(static_cast<std::int64_t>(mib * per_mib)));
}

// Flushes every file and folder of the copy, the copy itself included; links are left as they are.
std::expected<void, std::string> flush_tree(const std::filesystem::path& copy) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator item(copy, error);
  for (; !error && item != std::filesystem::recursive_directory_iterator(); item.increment(error)) {
    const std::filesystem::file_status status = item->symlink_status(error);
    // Leaves before the increment can overwrite the error, so an entry that cannot be read fails
    // the flush rather than being passed over.
    if (error) break;
    if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status)) continue;
    if (auto flushed = os::flush_to_disk(item->path()); !flushed) return flushed;
  }
  if (error) return std::unexpected(error.message());
  // The walk yields only what is inside the folder, so the folder itself is flushed here, last.
  return os::flush_to_disk(copy);
}

}  // namespace

std::expected<std::filesystem::path, std::string> reserve_copy(const std::filesystem::path& install_root,
                                                               const std::string& bundle_name,
                                                               const std::string& name) {
  std::random_device random;
  std::uniform_int_distribution<int> digit(0, 15);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::error_code error;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string file_name = copy_prefix(bundle_name);
    for (std::size_t i = 0; i < kCopySuffixDigits; ++i) file_name += kDigits[digit(random)];
    const std::filesystem::path copy = install_root / file_name;
    // create_directory gives false without an error when the folder already exists, and only then
    // is another suffix tried. A real error, such as a folder that cannot be written, ends the
    // loop.
    if (std::filesystem::create_directory(copy, error)) return copy;
    if (error) break;
  }
  // Sixteen taken names leave no error behind, so the message gets one here.
  if (!error) error = std::make_error_code(std::errc::file_exists);
  return std::unexpected(install_sentences::cannot_write(name, install_root, error.message()));
}

std::expected<void, std::string> check_free_space(const std::filesystem::path& folder, std::uint64_t needed,
                                                  const std::string& name) {
  const auto free = os::free_bytes(folder);
  if (!free) return std::unexpected(install_sentences::cannot_write(name, folder, free.error()));
  if (*free < needed) {
    return std::unexpected(install_sentences::not_enough_space(name, folder));
  }
  return {};
}

std::expected<void, std::string> check_bundle_place(const std::filesystem::path& bundle,
                                                    const std::optional<std::string>& identifier,
                                                    const std::string& name, const os::MacPrograms& programs) {
  std::error_code error;
  const std::filesystem::file_status found = std::filesystem::symlink_status(bundle, error);
  if (found.type() == std::filesystem::file_type::not_found) return {};
  // The type decides, not the error code: a status that cannot be read is neither not_found nor a
  // folder, so it is refused here.
  if (!std::filesystem::is_directory(found)) return std::unexpected(install_sentences::not_a_bundle(name, bundle));
  const auto properties = read_bundle_properties(bundle, programs.plutil, programs.time_limits.property_list);
  if (!properties || !properties->identifier) return std::unexpected(install_sentences::not_a_bundle(name, bundle));
  if (identifier && *properties->identifier != *identifier) {
    return std::unexpected(install_sentences::other_bundle(name, bundle, *properties->identifier));
  }
  return {};
}

bool is_copy_name(const std::string& file_name, const std::string& bundle_name) {
  const std::string prefix = ascii_lower(copy_prefix(bundle_name));
  // The exact length leaves room for the eight digits and no more: for "Foo.app", 13 characters of
  // prefix and 8 of suffix, 21 in all.
  if (file_name.size() != prefix.size() + kCopySuffixDigits || !ascii_lower(file_name).starts_with(prefix)) {
    return false;
  }
  // The digits are taken from the name as given, not lowered, so capital A to F do not pass;
  // reserve_copy writes small letters only.
  return std::ranges::all_of(file_name.substr(prefix.size()),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<void, std::string> place_bundle(const BundlePlacement& placement, const os::MacPrograms& programs) {
  const std::string& name = placement.name;
  const auto image = attach_image(placement.image, placement.work_folder, programs);
  if (!image && image.error().step == AttachFailure::Step::kMountFolder) {
    return std::unexpected(install_sentences::cannot_write(name, placement.work_folder, image.error().detail));
  }
  if (!image) {
    return std::unexpected(install_sentences::package_not_opened(name, image.error().detail));
  }

  const std::filesystem::path bundle = (*image)->mount() / placement.bundle_name;
  switch (bundle_shape(bundle)) {
    case BundleShape::kLink:
      return std::unexpected(install_sentences::package_holds_link(name, placement.bundle_name));
    case BundleShape::kMissing:
      return std::unexpected(install_sentences::package_lacks_bundle(name, placement.bundle_name));
    case BundleShape::kFolder:
      break;
  }

  // Whose bundle the package holds, read before anything moves: only a bundle of the same identifier
  // is ever swapped out.
  const auto properties = read_bundle_properties(bundle, programs.plutil, programs.time_limits.property_list);
  if (!properties || !properties->identifier) {
    return std::unexpected(install_sentences::package_lacks_identifier(name));
  }
  const std::filesystem::path final_place = placement.install_root / placement.bundle_name;
  if (auto checked = check_bundle_place(final_place, properties->identifier, name, programs); !checked) return checked;

  // The download already stands on its file system, so the free space left is what the copy may use.
  const std::uint64_t room = room_for(bundle);
  if (auto space = check_free_space(placement.install_root, room, name); !space) return space;

  // ditto puts the contents of the source folder into the existing target, so the reserved folder
  // becomes the bundle itself instead of holding it.
  const auto copied = os::run_program(programs.ditto, {bundle.string(), placement.copy.string()},
                                      copy_time_limit(room, programs.time_limits), os::ExitFailure::kProgramErrorLine);
  if (!copied) {
    return std::unexpected(install_sentences::not_copied(name, placement.install_root, copied.error()));
  }

  // The version is read from the copy rather than the image, so what is judged is what will be put
  // in place.
  const auto version = probe_installed_version(placement.copy, programs.plutil, programs.time_limits.property_list);
  if (tool_status(version, placement.version) != ToolStatus::up_to_date) {
    return std::unexpected(install_sentences::package_wrong_version(name, placement.version));
  }

  const std::filesystem::path& root = placement.install_root;
  // Must come before the swap: otherwise a power cut could leave the final name on files whose
  // contents never reached the disk.
  if (auto flushed = flush_tree(placement.copy); !flushed) {
    return std::unexpected(install_sentences::not_put_in_place(name, root, flushed.error()));
  }
  std::error_code error;
  // Copying and flushing take time, so whatever stands there now is checked anew; the earlier
  // check spares a needless copy.
  if (auto checked = check_bundle_place(final_place, properties->identifier, name, programs); !checked) return checked;
  const bool replacing = std::filesystem::exists(std::filesystem::symlink_status(final_place, error));
  // If something appears at an empty place after the check, rename_no_replace fails rather than
  // overwrite it, and the copy stays where it was.
  const auto placed =
      replacing ? os::exchange_paths(placement.copy, final_place) : os::rename_no_replace(placement.copy, final_place);
  if (!placed) {
    return std::unexpected(install_sentences::not_put_in_place(name, root, placed.error()));
  }
  // The exchange is done and the previous bundle goes next; a folder that cannot be flushed does not
  // undo that, so it is not reported.
  static_cast<void>(os::flush_to_disk(placement.install_root));
  return {};
}

AttachedImage::~AttachedImage() { detach_image(mount_, programs_); }

std::expected<std::unique_ptr<AttachedImage>, AttachFailure> attach_image(const std::filesystem::path& image,
                                                                          const std::filesystem::path& work_folder,
                                                                          const os::MacPrograms& programs) {
  const auto mount = os::create_unique_private_directory(work_folder, kMountPrefix);
  if (!mount) return std::unexpected(AttachFailure{.step = AttachFailure::Step::kMountFolder, .detail = mount.error()});
  const auto attached = os::run_program(
      programs.hdiutil,
      {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint", mount->string(), image.string()},
      programs.time_limits.disk_image, os::ExitFailure::kProgramErrorLine);
  if (!attached) {
    // An attach ended at its time limit may have got as far as attaching.
    detach_image(*mount, programs);
    return std::unexpected(AttachFailure{.step = AttachFailure::Step::kAttach, .detail = attached.error()});
  }
  // Only from here does an object take over the detaching, which is why the failed attach above
  // calls detach_image itself.
  return std::make_unique<AttachedImage>(*mount, programs);
}

BundleShape bundle_shape(const std::filesystem::path& bundle) {
  std::error_code error;
  const std::filesystem::file_status found = std::filesystem::symlink_status(bundle, error);
  if (std::filesystem::is_symlink(found)) return BundleShape::kLink;
  // A plain file, or a path whose status cannot be read, also counts as kMissing.
  return std::filesystem::is_directory(found) ? BundleShape::kFolder : BundleShape::kMissing;
}

void detach_image(const std::filesystem::path& mount, const os::MacPrograms& programs) {
  const std::chrono::milliseconds limit = programs.time_limits.disk_image;
  // A plain detach that succeeds ends here. The forced one goes ahead even with files in use, so
  // it comes second; together they may take twice the limit.
  if (os::run_program(programs.hdiutil, {"detach", mount.string()}, limit)) return;
  static_cast<void>(os::run_program(programs.hdiutil, {"detach", mount.string(), "-force"}, limit));
}

}  // namespace quillbeat
