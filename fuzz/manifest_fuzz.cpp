// Arbitrary payloads through read_manifest for one fixed, valid tool entry. Whatever it accepts keeps
// every rule of a manifest, each package row as its own element says and as choose_package gives it;
// whatever it refuses is the manifest check's own sentence, ending in a full stop, that the page can
// be sent (valid UTF-8).
#include "package_checks.h"

#include "core/catalogue/catalogue.h"
#include "core/catalogue/manifest.h"
#include "core/text/json.h"
#include "core/trust/signed_envelope.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

using quillbeat::fuzzing::is_lower_hex_64;
using quillbeat::fuzzing::require;
using quillbeat::fuzzing::tool_entry;

// Three dot-separated parts, each digits after an optional "+", no part of two or more characters
// beginning with "0", each at most 2^64 - 1: checked here without the reader's own code.
bool is_version_triple(std::string_view text) {
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.size() >= 2 && part.front() == '0') return false;
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return false;
    std::uint64_t value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 3;
}

// The two allowed file names of a pair of the table, written out here from the table itself.
bool is_allowed_name(const quillbeat::PlatformPair& pair, const std::string& version, const std::string& name) {
  const std::string p = "quill-";
  if (pair.platform == "windows" && pair.architecture == "x64") {
    return name == p + version + "-Windows-x64.msi" || name == p + "Windows-x64.msi";
  }
  if (pair.platform == "macos" && pair.architecture == "x86_64") {
    return name == p + version + "-macOS-x64.dmg" || name == p + "macOS-x86_64.dmg";
  }
  if (pair.platform == "macos" && pair.architecture == "arm64") {
    return name == p + version + "-macOS-arm64.dmg" || name == p + "macOS-arm64.dmg";
  }
  return false;
}

// The package row agrees with the element it came from, member by member.
bool row_matches_element(const quillbeat::PackageRow& row, const quillbeat::Json& element) {
  if (!element.is_object() || element.size() != 6) return false;
  const auto text = [&](const char* name, const std::string& expected) {
    const auto found = element.find(name);
    return found != element.end() && found->is_string() && found->get<std::string>() == expected;
  };
  const auto size = element.find("size");
  return text("platform", row.pair.platform) && text("architecture", row.pair.architecture) &&
         text("filename", row.package.filename) && text("sha256", row.package.sha256) && text("url", row.package.url) &&
         size != element.end() && size->is_number_integer() && size->get<std::uint64_t>() == row.package.size;
}

void check_accepted(const quillbeat::Manifest& manifest, const quillbeat::Json& payload) {
  const quillbeat::ToolEntry& entry = tool_entry();
  require(payload.is_object() && payload.size() == 3);
  require(payload.at("format_version").is_number_integer() && payload.at("format_version").get<std::int64_t>() == 1);
  require(payload.at("version") == quillbeat::Json(manifest.version) && is_version_triple(manifest.version));
  const quillbeat::Json& artifacts = payload.at("artifacts");
  require(artifacts.is_array() && artifacts.size() == manifest.packages.size());

  std::set<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < manifest.packages.size(); ++i) {
    const quillbeat::PackageRow& row = manifest.packages[i];
    const quillbeat::ToolPackage& package = row.package;
    require(pairs.emplace(row.pair.platform, row.pair.architecture).second);
    require(package.version == manifest.version);
    require(is_allowed_name(row.pair, manifest.version, package.filename));
    require(is_lower_hex_64(package.sha256));
    require(package.size >= 1 && package.size <= (std::uint64_t{1} << 30));
    require(quillbeat::check_plain_https(package.url).has_value());
    require(row_matches_element(row, artifacts[i]));
  }

  // The choice for each pair of the table is that pair's row, or the sentence that there is none.
  for (const auto& [platform, architecture] : quillbeat::kPackagePairs) {
    const std::string_view arch = architecture == "x64" ? "x86_64" : architecture;
    const auto chosen = quillbeat::choose_package(payload, entry, platform, arch);
    bool listed = false;
    for (const quillbeat::PackageRow& row : manifest.packages) {
      if (row.pair.platform != platform || row.pair.architecture != architecture) continue;
      listed = true;
      require(chosen && *chosen == row.package);
    }
    if (!listed) {
      require(!chosen && chosen.error() == "Version " + manifest.version + " has no package for " +
                                               std::string(platform) + " " + std::string(architecture) + ".");
    }
  }
}

// "The app's signed manifest {reason}. Refused." or the plain https rule's sentence.
bool is_manifest_refusal(const std::string& message) {
  if (message == quillbeat::kNotPlainHttpsMessage) return true;
  constexpr std::string_view kStart = "The app's signed manifest ";
  constexpr std::string_view kEnd = ". Refused.";
  return message.size() > kStart.size() + kEnd.size() && message.starts_with(kStart) && message.ends_with(kEnd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto payload = quillbeat::parse_json_strict(text);
  if (!payload) return 0;
  const auto manifest = quillbeat::read_manifest(*payload, tool_entry());
  if (manifest) {
    check_accepted(*manifest, *payload);
    return 0;
  }
  const std::string& message = manifest.error();
  require(!message.empty() && message.back() == '.' && message.find('\n') == std::string::npos);
  require(is_manifest_refusal(message));
  // The reader of the page's answers refuses broken UTF-8 by throwing; here that ends the run.
  static_cast<void>(quillbeat::OrderedJson(message).dump());
  return 0;
}
