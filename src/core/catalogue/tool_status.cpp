/*
 * Finds where tools are installed, reads what a bundle says of itself and ranks its version
 * against the offered one. Bundle data comes from an external program's JSON output, parsed
 * strictly and reduced to two optional texts. The probe narrows that to a version, whose absence
 * tool_status takes as not installed.
 */
#include "core/catalogue/tool_status.h"

#include "core/catalogue/manifest.h"
#include "core/os/run_program.h"
#include "core/text/json.h"

#include <cstdlib>
#include <system_error>

namespace quillbeat {
namespace {

// The version before its first "-": a pre-release tail does not count in the comparison.
std::string_view without_prerelease(std::string_view version) { return version.substr(0, version.find('-')); }

}  // namespace

std::filesystem::path resolve_install_root(const Settings& settings) {
  if (settings.install_location != InstallLocation::user) return "/Applications";
  const char* home = std::getenv("HOME");
  // A relative HOME would put the folder under whatever folder the program was started from.
  if (home == nullptr || !std::filesystem::path(home).is_absolute()) return {};
  std::filesystem::path root = std::filesystem::path(home) / "Applications";
  std::error_code ignored;
  // The error is swallowed and the path returned all the same, so a caller cannot take the result
  // as proof that the folder exists.
  std::filesystem::create_directories(root, ignored);
  return root;
}

std::optional<BundleProperties> read_bundle_properties(const std::filesystem::path& bundle,
                                                       const std::filesystem::path& program,
                                                       std::chrono::milliseconds time_limit) {
  const std::filesystem::path plist = bundle / "Contents" / "Info.plist";
  // With "-o -" the converted text goes to standard output; without it plutil would overwrite the
  // bundle's own Info.plist.
  const auto output = os::run_program(program, {"-convert", "json", "-o", "-", plist.string()}, time_limit);
  if (!output) return std::nullopt;
  const std::optional<Json> document = parse_json_strict(*output);
  if (!document || !document->is_object()) return std::nullopt;
  const auto text_member = [&](const char* name) -> std::optional<std::string> {
    const auto member = document->find(name);
    if (member == document->end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
  };
  return BundleProperties{.identifier = text_member("CFBundleIdentifier"),
                          .version = text_member("CFBundleShortVersionString")};
}

std::optional<std::string> probe_installed_version(const std::filesystem::path& bundle,
                                                   const std::filesystem::path& program,
                                                   std::chrono::milliseconds time_limit) {
  const auto properties = read_bundle_properties(bundle, program, time_limit);
  // A version without an identifier counts as nothing installed, although only the version is
  // returned.
  if (!properties || !properties->identifier) return std::nullopt;
  return properties->version;
}

ToolStatus tool_status(const std::optional<std::string>& installed, std::string_view offered) {
  if (!installed) return ToolStatus::not_installed;
  // Text without a "-" is kept whole, because substr accepts the npos that find then returns.
  // Installed "2.0.0-beta" against offered "2.0.0" compares equal and is up to date.
  const auto have = parse_version_triple(without_prerelease(*installed));
  const auto want = parse_version_triple(without_prerelease(offered));
  if (!have || !want) return ToolStatus::update_available;
  if (*have == *want) return ToolStatus::up_to_date;
  // Numeric parts put an installed 1.10.0 above an offered 1.9.2, giving newer_installed, where a
  // text comparison would ask for an update.
  return *have < *want ? ToolStatus::update_available : ToolStatus::newer_installed;
}

}  // namespace quillbeat
