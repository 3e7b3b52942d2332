// Arbitrary payloads that read_manifest refuses through the release check's read_refused_manifest, for
// one fixed, valid tool entry. The reading never fails: the manifest's row carries the refusal, each
// element of a readable package list has its row, and every row either has a sentence ending in a full
// stop or is a package that passed every rule and waits for its check. Both forms of the report are
// written, the JSON one with the reader's strict UTF-8 rule.
#include "sign/check/refused_manifest.h"
#include "sign/check/release_check.h"

#include "package_checks.h"

#include "core/catalogue/catalogue.h"
#include "core/catalogue/manifest.h"
#include "core/text/json.h"
#include "core/trust/signed_envelope.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace {

using quillbeat::fuzzing::is_lower_hex_64;
using quillbeat::fuzzing::require;
using quillbeat::fuzzing::tool_entry;

using quillbeat::sign::CheckRow;
using quillbeat::sign::RowKind;

// A package that passed the rules: its row says what the package says, and the package keeps them all.
void check_passed(const CheckRow& row, const quillbeat::PackageRow& passed, const std::string& version) {
  const quillbeat::ToolPackage& package = passed.package;
  require(row.platform == passed.pair.platform && row.architecture == passed.pair.architecture);
  require(row.filename == package.filename && row.size == package.size && package.version == version);
  const auto names = quillbeat::package_file_names(passed.pair, tool_entry().package_prefix, version);
  require(names && (package.filename == names->versioned || package.filename == names->plain));
  require(is_lower_hex_64(package.sha256));
  require(package.size >= 1 && package.size <= (std::uint64_t{1} << 30));
  require(quillbeat::check_plain_https(package.url).has_value());
}

void check_rows(const quillbeat::Json& payload, const std::string& refusal,
                const quillbeat::sign::ToolReading& reading) {
  const quillbeat::ToolEntry& entry = tool_entry();
  require(!reading.rows.empty());
  const CheckRow& first = reading.rows.front();
  require(first.kind == RowKind::kManifest && first.id == entry.id && first.failure == refusal);
  require(first.version.empty() || quillbeat::parse_version_triple(first.version).has_value());

  const auto artifacts = payload.is_object() ? payload.find("artifacts") : payload.end();
  const bool listed = !first.version.empty() && artifacts != payload.end() && artifacts->is_array();
  require(reading.rows.size() == (listed ? 1 + artifacts->size() : 1));

  std::size_t next_package = 0;
  std::set<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 1; i < reading.rows.size(); ++i) {
    const CheckRow& row = reading.rows[i];
    require(row.kind == RowKind::kPackage && row.id == entry.id && row.version == first.version);
    if (row.failure) {
      require(!row.failure->empty() && row.failure->back() == '.');
      continue;
    }
    require(next_package < reading.packages.size() && reading.packages[next_package].first == i);
    const quillbeat::PackageRow& passed = reading.packages[next_package].second;
    require(pairs.emplace(passed.pair.platform, passed.pair.architecture).second);
    check_passed(row, passed, first.version);
    ++next_package;
  }
  require(next_package == reading.packages.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto payload = quillbeat::parse_json_strict(text);
  if (!payload) return 0;
  const auto manifest = quillbeat::read_manifest(*payload, tool_entry());
  if (manifest) return 0;  // the check reads only refused manifests this way

  quillbeat::sign::ToolReading reading;
  quillbeat::sign::read_refused_manifest(*payload, tool_entry(), manifest.error(), reading);
  check_rows(*payload, manifest.error(), reading);

  std::ostringstream printed;
  quillbeat::sign::print_report(reading.rows, printed);
  // The strict writer throws on broken UTF-8; here that ends the run.
  const quillbeat::OrderedJson report = quillbeat::sign::report_json(reading.rows);
  static_cast<void>(report.dump());
  require(report.at("checked") == reading.rows.size());
  return 0;
}
