/*
 * Checks one package from download to contents and gives a verdict: passed, failed with a
 * sentence, or not checked on this computer. The file goes into a new folder of its own, and its
 * size and SHA-256 must match the manifest before anything opens it. Then a macOS package is
 * opened as an image and its bundle examined, while any other is read as a Windows Installer
 * database. Either way the version found inside must agree with the manifest's.
 */
#include "download_budget.h"
#include "package_download.h"
#include "release_check.h"
#include "sign/installer_properties.h"

#include "core/catalogue/tool_status.h"
#include "core/install/place_bundle.h"
#include "core/os/os.h"
#include "core/os/owned_folder.h"

#include <system_error>

#include <unistd.h>

namespace quillbeat::sign {
namespace {

// Returns the first thing wrong, or nothing when the bundle at the image's top has an identifier
// and the listed version.
std::optional<std::string> check_image(const std::filesystem::path& image, const std::filesystem::path& folder,
                                       const ToolEntry& entry, const std::string& version,
                                       const os::MacPrograms& programs) {
  const auto attached = attach_image(image, folder, programs);
  // Told apart from the other steps because the fault lies with the check's folder, not with the
  // package.
  if (!attached && attached.error().step == AttachFailure::Step::kMountFolder) {
    return "the check's own folder " + folder.string() + " cannot be written (" + attached.error().detail + ").";
  }
  if (!attached) return "the image could not be opened (" + attached.error().detail + ").";
  const std::filesystem::path bundle = (*attached)->mount() / entry.bundle_name;
  // Settled before the property list is read, so that a link is reported and not followed to a
  // bundle elsewhere.
  switch (bundle_shape(bundle)) {
    case BundleShape::kLink:
      return "the image holds a link in place of " + entry.bundle_name + "; it must be the bundle's folder itself.";
    case BundleShape::kMissing:
      return "the image does not hold " + entry.bundle_name + " at its top.";
    case BundleShape::kFolder:
      break;
  }
  const auto properties = read_bundle_properties(bundle, programs.plutil);
  // Speaks only when the properties were read. If reading them failed, found below is empty and
  // the version sentence is given instead.
  if (properties && !properties->identifier) {
    return entry.bundle_name + " has no CFBundleIdentifier in Contents/Info.plist.";
  }
  const std::optional<std::string> found = properties ? properties->version : std::nullopt;
  if (!found) {
    return entry.bundle_name + " has no readable CFBundleShortVersionString in Contents/Info.plist.";
  }
  if (!same_version(*found, version)) {
    return entry.bundle_name + " is version " + *found + "; the manifest says " + version + ".";
  }
  return std::nullopt;
}

std::optional<std::string> check_installer(const std::filesystem::path& file, const std::string& version,
                                           const std::filesystem::path& reader) {
  const auto properties = read_installer_properties(reader, file);
  if (!properties) return "the installer could not be read (" + properties.error() + ").";
  // Must precede the ProductVersion test, or a file of another kind would be reported as an
  // installer that lacks a version.
  if (!properties->is_installer) return "the file is not a Windows Installer database.";
  if (!properties->product_version) return "the installer has no ProductVersion in its Property table.";
  if (!same_version(*properties->product_version, version)) {
    const std::string name = properties->product_name ? " (ProductName \"" + *properties->product_name + "\")" : "";
    return "the installer's ProductVersion is " + *properties->product_version + name + "; the manifest says " +
           version + ".";
  }
  return std::nullopt;
}

// The first of the programs that open an image that cannot be run here, or nothing.
std::optional<std::filesystem::path> missing_program(const os::MacPrograms& programs) {
  // access() takes the path as it stands and does not search PATH, so a bare program name would be
  // looked for in the current directory.
  for (const std::filesystem::path& program : {programs.hdiutil, programs.plutil}) {
    if (::access(program.c_str(), X_OK) != 0) return program;
  }
  return std::nullopt;
}

}  // namespace

// Left to tool_status rather than a comparison of text, so versions count as the same here just
// when it calls the tool up to date. The details' version is compared through this too.
bool same_version(const std::string& found, const std::string& listed) {
  return tool_status(found, listed) == ToolStatus::up_to_date;
}

PackageVerdict check_package(const PackageRow& row, const ToolEntry& entry, const PackageCheckSetting& setting,
                             const ReceivedSink& received) {
  // An empty failure makes a passing verdict, so the results of check_installer and check_image
  // can go straight through.
  const auto failed = [](std::optional<std::string> failure) { return PackageVerdict{std::move(failure), {}}; };
  const ToolPackage& package = row.package;
  const auto created = os::create_unique_private_directory(setting.scratch, "package-");
  if (!created) {
    return failed("the check's own folder " + setting.scratch.string() + " cannot be written (" + created.error() +
                  ").");
  }
  // Has to last until the end of the function: the download lies in it, and check_image hands it
  // to attach_image.
  const os::OwnedFolder folder(*created);
  const std::filesystem::path file = folder.path() / package.filename;

  // The time allowed is the setting's fixed part in place of the install's base, plus the
  // install's own part for the listed size.
  const auto downloaded = download_for_check(setting.fetcher, package, file,
                                             download_budget(package.size, setting.budget_fixed_part), received);
  if (!downloaded) return failed(downloaded.error());
  // Comes before the comparison below, which would give downloaded->size as the file's size; here
  // only the limit is named.
  if (downloaded->size > kLargestListedSize) {
    return failed("the file is more than " + with_thousands(kLargestListedSize) + " bytes; the manifest says " +
                  with_thousands(package.size) + ".");
  }
  if (downloaded->size != package.size) {
    return failed("the file is " + with_thousands(downloaded->size) + " bytes; the manifest says " +
                  with_thousands(package.size) + ".");
  }
  // Compared as text, so both must be written in the same letter case. The size goes first because
  // a wrong length says more than two differing sums.
  if (downloaded->sha256 != package.sha256) {
    return failed("the file's SHA-256 is " + downloaded->sha256 + "; the manifest says " + package.sha256 + ".");
  }
  if (row.pair.platform != "macos") return failed(check_installer(file, package.version, setting.installer_reader));
  // An image this computer has no programs to open is no fault of the package.
  if (const auto missing = missing_program(setting.programs)) {
    // The failure stays empty and the reason goes in the second field. Size and SHA-256 have been
    // compared by now, so a mismatch there is reported even on a computer without these programs.
    return PackageVerdict{std::nullopt, "not checked on this computer: " + missing->string() +
                                            " cannot be run here; name programs that open macOS images with "
                                            "--hdiutil and --plutil."};
  }
  return failed(check_image(file, folder.path(), entry, package.version, setting.programs));
}

}  // namespace quillbeat::sign
