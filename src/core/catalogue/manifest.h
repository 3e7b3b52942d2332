// A tool's signed manifest: verification with the tool's own key, the check of every package entry,
// and the choice of the package for this computer. Pure apart from the fetch; safe from many threads.
#pragma once

#include "core/catalogue/catalogue.h"
#include "core/net/connection.h"
#include "core/text/json.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbeat {

inline constexpr std::string_view kManifestRefusedMessage =
    "The app's signed manifest is missing, unsigned or invalid. Refused.";

struct ToolPackage {
  std::string version;
  std::string filename;
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::uint64_t size = 0;

  bool operator==(const ToolPackage&) const = default;
};

struct PlatformPair {
  std::string platform;
  std::string architecture;

  bool operator==(const PlatformPair&) const = default;
};

using VersionTriple = std::array<std::uint64_t, 3>;

// The manifest's names for a build's operating system and processor: ("windows", "x64") for Windows on
// x86-64, ("macos", "x86_64") and ("macos", "arm64") for the two kinds of Mac, other names unchanged
// but for "x86_64" becoming "x64" off macOS.
[[nodiscard]] PlatformPair platform_pair(std::string_view os, std::string_view arch);

// The two names a package file may have for `pair`: "{prefix}-{version}-Windows-x64.msi" or
// "{prefix}-Windows-x64.msi" for ("windows", "x64"), "{prefix}-{version}-macOS-x64.dmg" or
// "{prefix}-macOS-x86_64.dmg" for ("macos", "x86_64"), "{prefix}-{version}-macOS-arm64.dmg" or
// "{prefix}-macOS-arm64.dmg" for ("macos", "arm64"). Nothing for a pair outside that table.
struct PackageFileNames {
  std::string versioned;
  std::string plain;
};
[[nodiscard]] std::optional<PackageFileNames> package_file_names(const PlatformPair& pair, std::string_view prefix,
                                                                 std::string_view version);

// The pairs of the table above, in its order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPackagePairs = {{
    {"windows", "x64"},
    {"macos", "x86_64"},
    {"macos", "arm64"},
}};

// One package entry of a manifest that passed every rule, with its pair.
struct PackageRow {
  PlatformPair pair;
  ToolPackage package;
};

// A manifest that passed every rule: its version and every package entry in array order.
struct Manifest {
  std::string version;
  std::vector<PackageRow> packages;
};

// Exactly three dot-separated parts, each one or more digits after an optional "+", no leading zero,
// at most 2^64 - 1. Nothing otherwise.
[[nodiscard]] std::optional<VersionTriple> parse_version_triple(std::string_view text);

// One element of a manifest's `artifacts` for `prefix` and `version`, checked in the order the manifest
// check uses; `seen` holds the pairs of the elements before it and gains this one's. The message is
// the manifest check's own ("The app's signed manifest {reason}. Refused." or the https rule's).
[[nodiscard]] std::expected<PackageRow, std::string> read_package_entry(
    const Json& element, std::string_view prefix, std::string_view version,
    std::set<std::pair<std::string, std::string>>& seen);

// Checks a verified manifest payload for `entry`: every rule of the manifest check but the choice of
// a package, with the same messages.
[[nodiscard]] std::expected<Manifest, std::string> read_manifest(const Json& payload, const ToolEntry& entry);

// The same, with where the fault is, for the maker's tools: the package entry (index into `artifacts`)
// and the member its rule is about, or a member of the manifest itself. Its message is read_manifest's.
[[nodiscard]] std::expected<Manifest, ReadFault> read_manifest_at_fault(const Json& payload, const ToolEntry& entry);

// Checks a verified manifest payload for `entry` and chooses the package for (os, arch). Messages:
// "The app's signed manifest {reason}. Refused.", the plain https rule's message for a bad url, and
// "Version {version} has no package for {platform} {architecture}." when nothing matches.
[[nodiscard]] std::expected<ToolPackage, std::string> choose_package(const Json& payload, const ToolEntry& entry,
                                                                     std::string_view os, std::string_view arch);

// Fetches entry.manifest_url (limit 65536) and opens it with entry.public_key: the verified payload,
// kManifestRefusedMessage for any refusal of the envelope, or the fetcher's message unchanged.
[[nodiscard]] std::expected<Json, std::string> open_manifest(const CatalogueConnection& connection,
                                                             const ToolEntry& entry);

// open_manifest, then choose_package.
[[nodiscard]] std::expected<ToolPackage, std::string> check_manifest(const CatalogueConnection& connection,
                                                                     const ToolEntry& entry, std::string_view os,
                                                                     std::string_view arch);

}  // namespace quillbeat
