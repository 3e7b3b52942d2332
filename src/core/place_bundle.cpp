#include "core/place_bundle.h"

#include "core/os/os.h"
#include "core/run_program.h"
#include "core/tool_status.h"

#include <algorithm>
#include <random>
#include <system_error>

namespace quillbeat {
namespace {

// Shared by reserve_copy and is_copy_name, as is copy_prefix below: a change to one side alone
// would leave copies unrecognised.
constexpr std::size_t kCopySuffixDigits = 8;

std::string nothing_installed(const std::string& sentence) { return sentence + " Nothing was installed."; }

// For "Demo.app" this gives ".Demo.app.new-".
std::string copy_prefix(const std::string& bundle_name) { return "." + bundle_name + ".new-"; }

std::string cannot_write(const std::string& name, const std::filesystem::path& folder, const std::string& reason) {
  return nothing_installed(name + " could not be installed: the folder " + folder.string() + " cannot be written (" +
                           reason + ").");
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
    if (std::filesystem::create_directory(copy, error)) return copy;
    if (error) break;
  }
  if (!error) error = std::make_error_code(std::errc::file_exists);
  return std::unexpected(cannot_write(name, install_root, error.message()));
}

bool is_copy_name(const std::string& file_name, const std::string& bundle_name) {
  const std::string prefix = copy_prefix(bundle_name);
  if (file_name.size() != prefix.size() + kCopySuffixDigits || !file_name.starts_with(prefix)) return false;
  return std::ranges::all_of(file_name.substr(prefix.size()),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<void, std::string> place_bundle(const BundlePlacement& placement, const JobContext& context) {
  const std::string& name = placement.name;
  const auto image = attach_image(placement.image, placement.work_folder, context);
  if (!image && image.error().step == AttachFailure::Step::kMountFolder) {
    return std::unexpected(cannot_write(name, placement.work_folder, image.error().detail));
  }
  if (!image) {
    return std::unexpected(
        nothing_installed("The package of " + name + " could not be opened (" + image.error().detail + ")."));
  }

  const std::filesystem::path bundle = (*image)->mount() / placement.bundle_name;
  switch (bundle_shape(bundle)) {
    case BundleShape::kLink:
      return std::unexpected(
          nothing_installed("The package of " + name + " holds a link in place of " + placement.bundle_name + "."));
    case BundleShape::kMissing:
      return std::unexpected(
          nothing_installed("The package of " + name + " does not hold " + placement.bundle_name + "."));
    case BundleShape::kFolder:
      break;
  }

  const auto copied =
      run_program(context.ditto_program, {bundle.string(), placement.copy.string()}, ExitFailure::program_error_line);
  if (!copied) {
    return std::unexpected(nothing_installed(name + " could not be copied into " + placement.install_root.string() +
                                             " (" + copied.error() + ")."));
  }

  const auto version = probe_installed_version(placement.copy, context.plist_program);
  if (tool_status(version, placement.version) != ToolStatus::up_to_date) {
    return std::unexpected(
        nothing_installed("The package of " + name + " does not hold version " + placement.version + "."));
  }

  const std::filesystem::path final_place = placement.install_root / placement.bundle_name;
  std::error_code error;
  const bool replacing = std::filesystem::exists(std::filesystem::symlink_status(final_place, error));
  const auto placed =
      replacing ? os::exchange_paths(placement.copy, final_place) : os::rename_no_replace(placement.copy, final_place);
  if (!placed) {
    return std::unexpected(nothing_installed(name + " could not be put in place in " + placement.install_root.string() +
                                             " (" + placed.error() + ")."));
  }
  return {};
}

AttachedImage::~AttachedImage() { detach_image(mount_, context_); }

std::expected<std::unique_ptr<AttachedImage>, AttachFailure> attach_image(const std::filesystem::path& image,
                                                                          const std::filesystem::path& work_folder,
                                                                          const JobContext& context) {
  const auto mount = os::create_unique_private_directory(work_folder, "mount-");
  if (!mount) return std::unexpected(AttachFailure{.step = AttachFailure::Step::kMountFolder, .detail = mount.error()});
  const auto attached =
      run_program(context.hdiutil_program,
                  {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint", mount->string(), image.string()},
                  ExitFailure::program_error_line);
  if (!attached)
    return std::unexpected(AttachFailure{.step = AttachFailure::Step::kAttach, .detail = attached.error()});
  return std::make_unique<AttachedImage>(*mount, context);
}

// kMissing also covers a plain file and a status that cannot be read. The link test uses the
// entry's own status, so a link to a folder is not taken for a folder.
BundleShape bundle_shape(const std::filesystem::path& bundle) {
  std::error_code error;
  const std::filesystem::file_status found = std::filesystem::symlink_status(bundle, error);
  if (std::filesystem::is_symlink(found)) return BundleShape::kLink;
  return std::filesystem::is_directory(found) ? BundleShape::kFolder : BundleShape::kMissing;
}

void detach_image(const std::filesystem::path& mount, const JobContext& context) {
  if (run_program(context.hdiutil_program, {"detach", mount.string()})) return;
  static_cast<void>(run_program(context.hdiutil_program, {"detach", mount.string(), "-force"}));
}

}  // namespace quillbeat
