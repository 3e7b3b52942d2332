/*
 * Builds a bundle folder, packs it into an archive and enters that archive in a tool's manifest.
 * The bytes must be final before they are offered, because the caller takes the size and checksum
 * from them. The job context made here asks for the same platform and architecture as the manifest
 * entry that gets changed, so the two have to be altered together.
 */
#include "support/package_fixture.h"

#include "core/os/run_program.h"
#include "core/text/json.h"
#include "support/temp_dir.h"

#include <stdexcept>

namespace quillbeat::testing {

JobContext mac_context(const CatalogueFixture& catalogue) {
  JobContext context = catalogue.context("macos", "x86_64");
  context.mac = standin_programs();
  return context;
}

void write_bundle(const std::filesystem::path& folder, const std::string& bundle_name, const std::string& version,
                  const std::map<std::string, std::string>& files, const std::string& identifier) {
  const std::filesystem::path bundle = folder / bundle_name;
  Json plist = {{"CFBundleIdentifier", identifier}, {"CFBundleShortVersionString", version}};
  write_file(bundle / "Contents" / "Info.plist", plist.dump());
  // The paths must be relative: joining one that starts with "/" would drop the bundle folder and
  // write outside it.
  for (const auto& [path, bytes] : files) write_file(bundle / path, bytes);
}

void write_new_bundle(const std::filesystem::path& folder, const std::string& bundle_name, std::size_t filler) {
  std::map<std::string, std::string> files = {{"Contents/new-only.txt", "new"},
                                              {"Contents/MacOS/vantor", "#!/bin/sh\n"}};
  if (filler > 0) files["Contents/Resources/filler"] = std::string(filler, 'f');
  write_bundle(folder, bundle_name, "1.4.0", files);
  const std::filesystem::path contents = folder / bundle_name / "Contents";
  std::filesystem::permissions(contents / "MacOS" / "vantor", std::filesystem::perms(0755));
  // The target is relative to Contents, so the link still resolves after the bundle is unpacked or
  // copied elsewhere.
  std::filesystem::create_symlink("MacOS/vantor", contents / "new-link");
}

std::string pack_image(const std::filesystem::path& folder) {
  // The archive is written outside `folder`, so tar does not meet its own output while packing.
  const TempDir scratch;
  const std::filesystem::path image = scratch.path() / "image.tar";
  // Holes stay holes, so a test can pack a bundle far larger than the disk.
  const auto packed = os::run_program("/bin/tar", {"--sparse", "-cf", image.string(), "-C", folder.string(), "."},
                                      std::chrono::minutes(1));
  if (!packed) throw std::runtime_error("tar: " + packed.error());
  return read_file(image);
}

std::string offer_mac_package(CatalogueFixture& catalogue, const std::string& id, std::uint64_t size,
                              const std::string& sha256) {
  // Bound by reference, so the new size and checksum land in the catalogue's own manifest; they
  // must be set before publish(). Only the first matching entry is changed.
  for (Json& package : catalogue.tool(id).manifest["artifacts"]) {
    if (package["platform"] != "macos" || package["architecture"] != "x86_64") continue;
    package["size"] = size;
    package["sha256"] = sha256;
    catalogue.publish();
    const std::string url = package["url"].get<std::string>();
    // Cuts the server's base off the front: base followed by "/a/b" gives "/a/b", the form the
    // server's path table is keyed by.
    return url.substr(catalogue.server.base().size());
  }
  throw std::out_of_range("no Intel Mac package for " + id);
}

}  // namespace quillbeat::testing
