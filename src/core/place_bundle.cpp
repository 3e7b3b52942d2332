#include "core/place_bundle.h"

#include "core/ascii.h"
#include "core/os/os.h"
#include "core/run_program.h"
#include "core/tool_status.h"

#include <algorithm>
#include <random>
#include <system_error>

namespace quillbeat {
namespace {

constexpr std::size_t kCopySuffixDigits = 8;

std::string nothing_installed(const std::string& sentence) { return sentence + " Nothing was installed."; }

std::string copy_prefix(const std::string& bundle_name) { return "." + bundle_name + ".new-"; }

std::string cannot_write(const std::string& name, const std::filesystem::path& folder, const std::string& reason) {
  return nothing_installed(name + " could not be installed: the folder " + folder.string() + " cannot be written (" +
                           reason + ").");
}

// Detaches the image when it goes, whatever way the placing ended.
class AttachedImage {
 public:
  AttachedImage(std::filesystem::path mount, const JobContext& context) : mount_(std::move(mount)), context_(context) {}
  AttachedImage(const AttachedImage&) = delete;
  AttachedImage& operator=(const AttachedImage&) = delete;
  ~AttachedImage() { detach_image(mount_, context_); }

 private:
  std::filesystem::path mount_;
  const JobContext& context_;
};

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
  const std::string prefix = ascii_lower(copy_prefix(bundle_name));
  if (file_name.size() != prefix.size() + kCopySuffixDigits || !ascii_lower(file_name).starts_with(prefix)) {
    return false;
  }
  return std::ranges::all_of(file_name.substr(prefix.size()),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<void, std::string> place_bundle(const BundlePlacement& placement, const JobContext& context) {
  const std::string& name = placement.name;
  const auto mount = os::create_unique_private_directory(placement.work_folder, "mount-");
  if (!mount) return std::unexpected(cannot_write(name, placement.work_folder, mount.error()));

  const auto attached = run_program(
      context.hdiutil_program,
      {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint", mount->string(), placement.image.string()},
      ExitFailure::program_error_line);
  if (!attached) {
    return std::unexpected(
        nothing_installed("The package of " + name + " could not be opened (" + attached.error() + ")."));
  }
  const AttachedImage image(*mount, context);

  const std::filesystem::path bundle = *mount / placement.bundle_name;
  std::error_code error;
  const std::filesystem::file_status found = std::filesystem::symlink_status(bundle, error);
  if (std::filesystem::is_symlink(found)) {
    return std::unexpected(
        nothing_installed("The package of " + name + " holds a link in place of " + placement.bundle_name + "."));
  }
  if (!std::filesystem::is_directory(found)) {
    return std::unexpected(
        nothing_installed("The package of " + name + " does not hold " + placement.bundle_name + "."));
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
  const bool replacing = std::filesystem::exists(std::filesystem::symlink_status(final_place, error));
  const auto placed =
      replacing ? os::exchange_paths(placement.copy, final_place) : os::rename_no_replace(placement.copy, final_place);
  if (!placed) {
    return std::unexpected(nothing_installed(name + " could not be put in place in " + placement.install_root.string() +
                                             " (" + placed.error() + ")."));
  }
  return {};
}

void detach_image(const std::filesystem::path& mount, const JobContext& context) {
  if (run_program(context.hdiutil_program, {"detach", mount.string()})) return;
  static_cast<void>(run_program(context.hdiutil_program, {"detach", mount.string(), "-force"}));
}

}  // namespace quillbeat
