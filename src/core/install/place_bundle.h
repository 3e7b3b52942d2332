// Putting a verified package's bundle in place, for the macOS rules: open the disk image with
// hdiutil, copy the bundle beside its final place with ditto, read the copy's version with plutil,
// and swap the copy in in one step, so the tool's folder is never missing or half-copied. The three
// programs are those a MacPrograms names, run directly with fixed arguments. One call per tool at a
// time (the install's per-tool lock sees to that); calls for different tools may run at once.
#pragma once

#include "core/os/mac_programs.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillbeat {

struct BundlePlacement {
  std::filesystem::path image;         // the verified package file
  std::filesystem::path work_folder;   // a private folder in which the image's mount folder is made
  std::filesystem::path copy;          // an empty folder beside the final place, made by reserve_copy
  std::filesystem::path install_root;  // where the bundle goes
  std::string bundle_name;             // the bundle's folder name, in the image and in the install root
  std::string name;                    // the tool's name, for messages
  std::string version;                 // the signed version the copy must hold
};

// Makes the empty folder "{install_root}/.{bundle_name}.new-{8 hexadecimal digits}" into which the
// bundle will be copied; failing there means the install folder cannot be written, and the message
// says so (install_sentences::cannot_write).
[[nodiscard]] std::expected<std::filesystem::path, std::string> reserve_copy(const std::filesystem::path& install_root,
                                                                             const std::string& bundle_name,
                                                                             const std::string& name);

// Refuses when `folder` holds fewer than `needed` free bytes (install_sentences::not_enough_space), or
// when its free space cannot be read (install_sentences::cannot_write).
[[nodiscard]] std::expected<void, std::string> check_free_space(const std::filesystem::path& folder,
                                                                std::uint64_t needed, const std::string& name);

// Accepts what stands at `bundle`, the bundle's place in the install folder, when it is nothing, or
// a real folder (not a link to one) whose Info.plist reads (read_bundle_properties, with the context's
// property-list program) with a CFBundleIdentifier equal to `identifier`, the new bundle's: only the
// tool's own bundle is ever swapped out. Before the package is opened `identifier` is not known yet,
// and any identifier passes. Else it refuses, and what stands there stays untouched:
// install_sentences::other_bundle naming the identifier found when it differs, not_a_bundle for
// anything else (a file, a link, a folder without a readable Info.plist or without an identifier).
[[nodiscard]] std::expected<void, std::string> check_bundle_place(const std::filesystem::path& bundle,
                                                                  const std::optional<std::string>& identifier,
                                                                  const std::string& name,
                                                                  const os::MacPrograms& programs);

// True for the names reserve_copy gives for `bundle_name` or for a name differing from it only in
// ASCII letter case (one bundle folder to the usual Mac file system), and for nothing else.
[[nodiscard]] bool is_copy_name(const std::string& file_name, const std::string& bundle_name);

// Attaches the image read-only at a new private folder in the work folder, checks the bundle, reads
// its identifier, checks that the bundle in place is the tool's own (check_bundle_place, before
// anything moves) and that the install folder has room for it, copies it into `copy` with ditto,
// checks the copy's version,
// flushes the copy's files and folders to disk and puts it in place: exchanged with the bundle
// already there (only a real folder), or renamed (never over anything) when there is none; then
// flushes the install folder, so the new bundle lasts through a power cut. On success `copy` holds
// the previous bundle, or is gone; the caller removes it. The image is always detached, also after an
// attach that failed. Each program gets its time limit from `programs` (ditto's grows with the
// bundle's size); one that runs past it is ended and its step fails with run_program's message. On
// failure the installed bundle is exactly as it was. Messages, in install_sentences.h's "Placing the
// bundle" group, in the order of the steps: package_not_opened, package_lacks_bundle or
// package_holds_link, package_lacks_identifier, check_bundle_place's, check_free_space's for the
// install root and the room the bundle takes, not_copied, package_wrong_version, check_bundle_place's
// again (just before the swap), not_put_in_place; cannot_write when the mount folder cannot be made.
[[nodiscard]] std::expected<void, std::string> place_bundle(const BundlePlacement& placement,
                                                            const os::MacPrograms& programs);

// A disk image attached read-only at a private mount folder; detached (detach_image) when it goes.
class AttachedImage {
 public:
  AttachedImage(std::filesystem::path mount, const os::MacPrograms& programs)
      : mount_(std::move(mount)), programs_(programs) {}
  AttachedImage(const AttachedImage&) = delete;
  AttachedImage& operator=(const AttachedImage&) = delete;
  ~AttachedImage();

  [[nodiscard]] const std::filesystem::path& mount() const { return mount_; }

 private:
  std::filesystem::path mount_;
  const os::MacPrograms& programs_;
};

// Where attaching an image failed, with the system's text or hdiutil's own words.
struct AttachFailure {
  enum class Step { kMountFolder, kAttach };
  Step step = Step::kAttach;
  std::string detail;
};

// The start of every mount folder's name, which the clearing of a killed install's leftovers looks for.
inline constexpr std::string_view kMountPrefix = "mount-";

// Makes a new private folder "mount-…" in `work_folder` and attaches `image` there read-only with
// `hdiutil attach -nobrowse -readonly -noautoopen -mountpoint`, within the disk-image time limit of
// `programs`; a failed attach is detached too. `programs` must outlive the image.
[[nodiscard]] std::expected<std::unique_ptr<AttachedImage>, AttachFailure> attach_image(
    const std::filesystem::path& image, const std::filesystem::path& work_folder, const os::MacPrograms& programs);

// What stands at a bundle's place, never following a link.
enum class BundleShape { kFolder, kLink, kMissing };
[[nodiscard]] BundleShape bundle_shape(const std::filesystem::path& bundle);

// `hdiutil detach {mount}`, once more with "-force" when that fails, each within the disk-image time
// limit of `programs`. Failures are not reported: a mount folder that stays attached is left for the
// next install to clear.
void detach_image(const std::filesystem::path& mount, const os::MacPrograms& programs);

}  // namespace quillbeat
