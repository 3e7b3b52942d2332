/*
 * Turns a tool's manifest from fetched bytes into the one package that fits this computer.
 * check_manifest runs the whole path: open_manifest fetches and verifies, then choose_package
 * reads every entry and picks by platform pair. read_manifest_at_fault holds the rules for the
 * manifest itself and passes one `seen` set through its entries, so a repeated pair is caught. The
 * version is checked before the entries, because their file names are built from it. The first
 * failing check ends the reading and gives the message.
 */
#include "core/catalogue/manifest.h"

#include "core/text/record_reader.h"
#include "core/trust/signed_envelope.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

namespace quillbeat {
namespace {

std::unexpected<std::string> refused(std::string_view reason) {
  std::string message = "The app's signed manifest ";
  message += reason;
  message += ". Refused.";
  return std::unexpected(std::move(message));
}

// The values of exactly the members `names`, in the order of `names`, kept as they are: the checks look
// at them in an order of their own. Nothing when one is missing or another member is there.
// `member_at_fault` names the missing or other member then.
template <std::size_t N>
std::optional<std::array<const Json*, N>> exact_members(const Json& value, const std::array<std::string_view, N>& names,
                                                        std::string& member_at_fault) {
  // These pointers lead into `value`, which must outlive the result; callers dereference them only
  // after a complete read, when none is still null.
  std::array<const Json*, N> found{};
  std::array<RecordMember, N> members;
  for (std::size_t i = 0; i < N; ++i) members[i] = {names[i], Presence::required, read_into(found[i])};
  if (!read_record(value, members, {.member_at_fault = &member_at_fault})) return std::nullopt;
  return found;
}

// A member of the wrong type becomes empty text and fails the rule that follows. A platform of 5,
// for example, is reported as an unsupported platform, not as a type error.
std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// An integer written without fraction or exponent, within [low, high]; nothing otherwise.
std::optional<std::uint64_t> integer_in(const Json& value, std::uint64_t low, std::uint64_t high) {
  std::uint64_t number = 0;
  // The unsigned case comes first because is_number_integer is also true for unsigned values, and
  // reading one above 2^63 - 1 as int64 would change it.
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto signed_number = value.get<std::int64_t>();
    // Refused before the cast, which would turn -1 into 18446744073709551615.
    if (signed_number < 0) return std::nullopt;
    number = static_cast<std::uint64_t>(signed_number);
  } else {
    return std::nullopt;
  }
  if (number < low || number > high) return std::nullopt;
  return number;
}

bool is_lower_hex_sha256(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // SHA-256 gives 32 bytes, so two hexadecimal digits for each make 64 characters.
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// 2^30 is 1073741824, and a package of exactly that size still passes, since integer_in includes
// both ends.
constexpr std::uint64_t kMaxPackageSize = std::uint64_t{1} << 30;

}  // namespace

// The stem ends in "-", so a versioned tail starts with its own dash and a plain tail does not:
// prefix "tool" and version "1.2.3" give "tool-1.2.3-Windows-x64.msi" and "tool-Windows-x64.msi".
// The pairs accepted here must stay the same as kPackagePairs, which read_package_entry_at uses to
// decide which member to blame.
std::optional<PackageFileNames> package_file_names(const PlatformPair& pair, std::string_view prefix,
                                                   std::string_view version) {
  const auto names = [&](std::string_view versioned_tail, std::string_view plain_tail) {
    std::string stem(prefix);
    stem += '-';
    return PackageFileNames{.versioned = stem + std::string(version) + std::string(versioned_tail),
                            .plain = stem + std::string(plain_tail)};
  };
  if (pair.platform == "windows" && pair.architecture == "x64") {
    return names("-Windows-x64.msi", "Windows-x64.msi");
  }
  if (pair.platform == "macos" && pair.architecture == "x86_64") {
    // The two names spell the processor differently, x64 and x86_64. Both are compared exactly, so
    // changing either would refuse manifests that use it.
    return names("-macOS-x64.dmg", "macOS-x86_64.dmg");
  }
  if (pair.platform == "macos" && pair.architecture == "arm64") {
    return names("-macOS-arm64.dmg", "macOS-arm64.dmg");
  }
  return std::nullopt;
}

PlatformPair platform_pair(std::string_view os, std::string_view arch) {
  PlatformPair pair;
  pair.platform = (os == "darwin" || os == "macos") ? "macos" : std::string(os);
  // Tests the converted word, so "darwin" and "macos" take the same branch: ("darwin", "aarch64")
  // becomes ("macos", "arm64"), while ("windows", "x86_64") becomes ("windows", "x64").
  if (pair.platform == "macos") {
    pair.architecture = (arch == "aarch64" || arch == "arm64") ? "arm64" : std::string(arch);
  } else {
    pair.architecture = arch == "x86_64" ? "x64" : std::string(arch);
  }
  return pair;
}

// Takes one part per turn, up to the next dot or the end: "1.20.3" gives {1, 20, 3}. An empty
// part, as at the end of "1.2.", is refused.
std::optional<VersionTriple> parse_version_triple(std::string_view text) {
  VersionTriple triple{};
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.size() - start : dot - start);
    if (index == triple.size()) return std::nullopt;
    if (part.size() >= 2 && part.front() == '0') return std::nullopt;
    // from_chars does not accept a plus sign, so it is taken off first.
    const std::string_view digits = part.starts_with('+') ? part.substr(1) : part;
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), triple[index]);
    // Only digits reach this point, so what can still fail is a number above 2^64 - 1.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    ++index;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Too few parts end here: "1.2" leaves the loop with index 2.
  if (index != triple.size()) return std::nullopt;
  return triple;
}

namespace {

// read_package_entry, naming in `member_at_fault` the member its refusal is about.
std::expected<PackageRow, std::string> read_package_entry_at(const Json& element, std::string_view prefix,
                                                             std::string_view version,
                                                             std::set<std::pair<std::string, std::string>>& seen,
                                                             std::string& member_at_fault) {
  // The binding below takes the values in the order of these names, so the two must change
  // together; a swap would still compile, as every value is a const Json pointer.
  const auto members =
      exact_members<6>(element, {"architecture", "filename", "platform", "sha256", "size", "url"}, member_at_fault);
  if (!members) return refused("has an invalid package entry");
  const auto& [architecture, filename_value, platform, sha256, size_value, url_value] = *members;
  PlatformPair pair{.platform = text_or_empty(*platform), .architecture = text_or_empty(*architecture)};
  const std::optional<PackageFileNames> names = package_file_names(pair, prefix, version);
  if (!names) {
    // A platform of the table with another architecture, or a platform outside it.
    const bool known_platform =
        std::ranges::any_of(kPackagePairs, [&](const auto& known) { return known.first == pair.platform; });
    // ("windows", "arm64") blames the architecture, ("linux", "x64") the platform.
    member_at_fault = known_platform ? "architecture" : "platform";
    return refused("lists an unsupported platform package");
  }
  // emplace copies the two words, so `pair` is still whole when it is moved into the row at the
  // end.
  if (!seen.emplace(pair.platform, pair.architecture).second) {
    member_at_fault = "platform";
    return refused("lists a platform twice");
  }
  std::string filename = text_or_empty(*filename_value);
  // An empty name from a non-string value cannot match, as both allowed names contain at least a
  // dash. The versioned form must carry this manifest's own version.
  if (filename != names->versioned && filename != names->plain) {
    member_at_fault = "filename";
    return refused("has an invalid package file name");
  }
  if (!is_lower_hex_sha256(*sha256)) {
    member_at_fault = "sha256";
    return refused("has an invalid checksum");
  }
  const std::optional<std::uint64_t> size = integer_in(*size_value, 1, kMaxPackageSize);
  if (!size) {
    member_at_fault = "size";
    return refused("has an invalid package size");
  }
  std::string url = text_or_empty(*url_value);
  if (auto plain = check_plain_https(url); !plain) {
    member_at_fault = "url";
    // The address rule's message is passed on as it is, without the wording of refused.
    return std::unexpected(plain.error());
  }
  return PackageRow{.pair = std::move(pair),
                    .package = ToolPackage{.version = std::string(version),
                                           .filename = std::move(filename),
                                           .url = std::move(url),
                                           .sha256 = sha256->get<std::string>(),
                                           .size = *size}};
}

}  // namespace

// The caller must pass the same `seen` for all elements of one manifest, or a repeated pair goes
// unnoticed.
std::expected<PackageRow, std::string> read_package_entry(const Json& element, std::string_view prefix,
                                                          std::string_view version,
                                                          std::set<std::pair<std::string, std::string>>& seen) {
  std::string member;
  return read_package_entry_at(element, prefix, version, seen, member);
}

std::expected<Manifest, ReadFault> read_manifest_at_fault(const Json& payload, const ToolEntry& entry) {
  const auto fault = [](std::string message, std::string member) {
    return std::unexpected(document_fault(std::move(message), std::move(member)));
  };
  std::string member;
  const auto top = exact_members<3>(payload, {"artifacts", "format_version", "version"}, member);
  if (!top) return fault(refused("has an unsupported format").error(), member);
  const auto& [artifacts, format_version, version_value] = *top;
  // The range from 1 to 1 accepts only the integer 1; 1.0 and "1" are refused.
  if (!integer_in(*format_version, 1, 1)) return fault(refused("has an unsupported format").error(), "format_version");
  Manifest manifest{.version = text_or_empty(*version_value), .packages = {}};
  // The parsed numbers are dropped; the text stays as written and goes into the expected file
  // names.
  if (!parse_version_triple(manifest.version)) return fault(refused("has an unsupported version").error(), "version");
  // An empty array passes and gives a manifest without packages, so choose_package then answers
  // that there is none for this computer.
  if (!artifacts->is_array()) return fault(refused("has an invalid package list").error(), "artifacts");

  // Every element is checked, so a fault in any of them refuses the whole manifest.
  std::set<std::pair<std::string, std::string>> seen;
  for (const Json& artifact : *artifacts) {
    auto row = read_package_entry_at(artifact, entry.package_prefix, manifest.version, seen, member);
    if (!row) {
      // One row is added for each element that passed, so the number of rows is the index of the
      // element that failed.
      return std::unexpected(ReadFault{std::move(row.error()), manifest.packages.size(), std::string(), member});
    }
    manifest.packages.push_back(std::move(*row));
  }
  return manifest;
}

std::expected<Manifest, std::string> read_manifest(const Json& payload, const ToolEntry& entry) {
  auto manifest = read_manifest_at_fault(payload, entry);
  if (!manifest) return std::unexpected(std::move(manifest.error().message));
  return std::move(*manifest);
}

std::expected<ToolPackage, std::string> choose_package(const Json& payload, const ToolEntry& entry, std::string_view os,
                                                       std::string_view arch) {
  // All entries are checked before any is chosen, so a bad checksum on a macOS entry also stops an
  // install on Windows.
  auto manifest = read_manifest(payload, entry);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  const PlatformPair here = platform_pair(os, arch);
  for (PackageRow& row : manifest->packages) {
    // At most one row can match, because read_manifest refuses a repeated pair.
    if (row.pair == here) return std::move(row.package);
  }
  return std::unexpected("Version " + manifest->version + " has no package for " + here.platform + " " +
                         here.architecture + ".");
}

std::expected<Json, std::string> open_manifest(const CatalogueConnection& connection, const ToolEntry& entry) {
  auto body = connection.fetcher->fetch(entry.manifest_url, kSignedBodyLimit);
  if (!body) return std::unexpected(std::move(body.error()));
  // Opened with the entry's own key, not the connection's list_key, which opens the tool details.
  auto payload = open_signed(*body, entry.public_key);
  if (!payload) return std::unexpected(std::string(kManifestRefusedMessage));
  return std::move(*payload);
}

std::expected<ToolPackage, std::string> check_manifest(const CatalogueConnection& connection, const ToolEntry& entry,
                                                       std::string_view os, std::string_view arch) {
  // The payload reaches choose_package only after open_signed has accepted it, so no manifest rule
  // runs on unverified content.
  const auto payload = open_manifest(connection, entry);
  if (!payload) return std::unexpected(payload.error());
  return choose_package(*payload, entry, os, arch);
}

}  // namespace quillbeat
