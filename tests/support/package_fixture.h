// Tool packages for install tests, made in the test: a bundle folder whose Info.plist holds the JSON
// the plutil stand-in prints, packed as the tar archive the hdiutil stand-in opens as a disk image,
// and the signed manifest entry that offers it. Plain functions; safe from any thread.
#pragma once

#include "core/catalogue/job_context.h"
#include "support/catalogue_fixture.h"
#include "support/standins.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace quillbeat::testing {

// A context for the macOS rules on an Intel Mac, connected to `catalogue`, through the stand-ins.
[[nodiscard]] JobContext mac_context(const CatalogueFixture& catalogue);

// The CFBundleIdentifier of every bundle the tests make, unless a test names another maker's.
inline const std::string kTestIdentifier = "app.test";

// Writes the bundle "{folder}/{bundle_name}" with Contents/Info.plist for `version` and `identifier`
// and the other `files` (paths inside the bundle, and their bytes).
void write_bundle(const std::filesystem::path& folder, const std::string& bundle_name, const std::string& version,
                  const std::map<std::string, std::string>& files = {},
                  const std::string& identifier = kTestIdentifier);

// Writes the 1.4.0 bundle both install tests offer: Info.plist, Contents/new-only.txt ("new"), the
// executable Contents/MacOS/vantor, the link Contents/new-link to it, and `filler` bytes more in
// Contents/Resources/filler when asked.
void write_new_bundle(const std::filesystem::path& folder, const std::string& bundle_name, std::size_t filler = 0);

// The tar archive of what `folder` holds (made by /bin/tar), the stand-ins' form of a disk image.
[[nodiscard]] std::string pack_image(const std::filesystem::path& folder);

// Signs `size` and `sha256` into the Intel Mac package entry of tool `id` and publishes the catalogue
// again. Gives the server path its `url` names (the test decides what that path answers).
std::string offer_mac_package(CatalogueFixture& catalogue, const std::string& id, std::uint64_t size,
                              const std::string& sha256);

}  // namespace quillbeat::testing
