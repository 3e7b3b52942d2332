// A tool's signed manifest: verification with the tool's own key, the check of every package entry,
// and the choice of the package for this computer. Pure apart from the fetch; safe from many threads.
#pragma once

#include "core/catalogue.h"
#include "core/connection.h"
#include "core/json.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillbeat {

inline constexpr std::string_view kManifestRefusedMessage =
    "The app's signed manifest is missing, unsigned or invalid. Refused.";

struct AppPackage {
  std::string version;
  std::string filename;
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::uint64_t size = 0;

  bool operator==(const AppPackage&) const = default;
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

// Exactly three dot-separated parts, each one or more digits after an optional "+", no leading zero,
// at most 2^64 - 1. Nothing otherwise.
[[nodiscard]] std::optional<VersionTriple> parse_version_triple(std::string_view text);

// Checks a verified manifest payload for `entry` and chooses the package for (os, arch). Messages:
// "The app's signed manifest {reason}. Refused.", the plain https rule's message for a bad url, and
// "Version {version} has no package for {platform} {architecture}." when nothing matches.
[[nodiscard]] std::expected<AppPackage, std::string> choose_package(const Json& payload, const AppEntry& entry,
                                                                    std::string_view os, std::string_view arch);

// Fetches entry.manifest_url (limit 65536), opens it with entry.public_key (any refusal becomes
// kManifestRefusedMessage; a failed fetch passes the fetcher's message on) and runs choose_package.
[[nodiscard]] std::expected<AppPackage, std::string> check_manifest(const CatalogueConnection& connection,
                                                                    const AppEntry& entry, std::string_view os,
                                                                    std::string_view arch);

}  // namespace quillbeat
