/*
 * Builds the report rows for a tool's documents and takes a refused manifest apart into one row
 * per element. Each JSON type is tested before the value is read, so a wrong shape ends as empty
 * text, a missing size or a failure sentence, not as an exception. An element that passes is also
 * kept in reading.packages with its row's index, so that the result of its check can find the row.
 */
#include "refused_manifest.h"

#include <cstdint>
#include <optional>
#include <set>

namespace quillbeat::sign {
namespace {

// A missing member and one of another type both read as empty text; get<std::string>() would throw
// on the latter.
std::string text_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// Leaves the package columns empty and the size unset, as the row stands for a whole document.
CheckRow document_row(RowKind kind, const ToolEntry& entry, std::string version, std::string failure) {
  CheckRow row;
  row.kind = kind;
  row.id = entry.id;
  row.version = std::move(version);
  row.failure = std::move(failure);
  return row;
}

CheckRow package_row(const ToolEntry& entry, const std::string& version, const PackageRow& row) {
  return CheckRow{.kind = RowKind::kPackage,
                  .id = entry.id,
                  .version = version,
                  .platform = row.pair.platform,
                  .architecture = row.pair.architecture,
                  .filename = row.package.filename,
                  .size = row.package.size,
                  .failure = std::nullopt,
                  .at_fault = std::nullopt,
                  .not_checked = std::nullopt};
}

// The rows of a manifest the program refuses: the refusal itself, then every element on its own row,
// those that pass the package rules to be checked like any other, the others with what is wrong.
void read_refused_manifest(const Json& payload, const ToolEntry& entry, const std::string& refusal,
                           ToolReading& reading) {
  // The order of the tests matters: operator[] on a const object needs the key to exist, so
  // contains() comes first.
  const bool readable = payload.is_object() && payload.contains("artifacts") && payload["artifacts"].is_array();
  const std::string version = payload.is_object() ? text_member(payload, "version") : std::string();
  // Added before the early return, so the refusal is reported even when no element can be read. A
  // version such as "latest" is no triple and leaves the column empty.
  reading.rows.push_back(
      document_row(RowKind::kManifest, entry, parse_version_triple(version) ? version : std::string(), refusal));
  if (!readable || !parse_version_triple(version)) return;
  // Lives outside the loop because the reading of every element shares it; a set made per element
  // would forget the earlier ones.
  std::set<std::pair<std::string, std::string>> seen;
  for (const Json& element : payload["artifacts"]) {
    auto read = read_package_entry(element, entry.package_prefix, version, seen);
    if (read) {
      // The index must be taken before the row is added: with only the manifest's row present,
      // size() is 1, which is where the next row lands.
      reading.packages.emplace_back(reading.rows.size(), *read);
      reading.rows.push_back(package_row(entry, version, *read));
      continue;
    }
    const bool object = element.is_object();
    CheckRow row{.kind = RowKind::kPackage,
                 .id = entry.id,
                 .version = version,
                 .platform = object ? text_member(element, "platform") : std::string(),
                 .architecture = object ? text_member(element, "architecture") : std::string(),
                 .filename = object ? text_member(element, "filename") : std::string(),
                 .size = std::nullopt,
                 .failure = read.error(),
                 .at_fault = std::nullopt,
                 .not_checked = std::nullopt};
    // A negative, fractional or text size leaves the column unset.
    if (object && element.contains("size") && element["size"].is_number_unsigned()) {
      row.size = element["size"].get<std::uint64_t>();
    }
    // A wrong file name replaces the sentence from the package rules, whatever that one said. When
    // the pair gives no names, the rules' sentence stays.
    const auto names = package_file_names(PlatformPair{row.platform, row.architecture}, entry.package_prefix, version);
    if (names && row.filename != names->versioned && row.filename != names->plain) {
      row.failure = "the name is not allowed for " + row.platform + " " + row.architecture + " at version " + version +
                    "; it must be " + names->versioned + " or " + names->plain + ".";
    }
    reading.rows.push_back(std::move(row));
  }
}

}  // namespace quillbeat::sign
