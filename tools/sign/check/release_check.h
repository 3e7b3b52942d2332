// The maker's release check: the rows of its report, the check of one published package, and the two
// forms of the report. A package check uses only its own folder and the fetcher (which takes concurrent
// calls), so several run at once on worker threads.
#pragma once

#include "core/catalogue/catalogue.h"
#include "core/catalogue/manifest.h"
#include "core/net/fetch.h"
#include "core/os/mac_programs.h"
#include "core/text/json.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat::sign {

// What a row of the report is about: one package of a manifest, or a tool's manifest or details as a
// whole (which have a row only when they cannot be used).
enum class RowKind { kPackage, kManifest, kDetails };

struct CheckRow {
  RowKind kind = RowKind::kPackage;
  std::string id;
  std::string version;  // the manifest's; empty when it is unknown
  std::string platform;
  std::string architecture;
  std::string filename;
  std::optional<std::uint64_t> size;    // the manifest's, for a package
  std::optional<std::string> failure;   // one sentence; nothing when the row passed
  std::optional<std::string> at_fault;  // for a refused document, where its reader found the fault
  // For a package whose download passed but whose content this computer cannot open (a macOS image
  // without programs that open one): why, a sentence beginning "not checked on this computer". Not a
  // failure.
  std::optional<std::string> not_checked;
};

// What one package's check found: its failure, or that its content could not be looked at here.
struct PackageVerdict {
  std::optional<std::string> failure;
  std::optional<std::string> not_checked;
};

// What a package check works with.
struct PackageCheckSetting {
  Fetcher& fetcher;
  const os::MacPrograms& programs;              // hdiutil and plutil open macOS images
  std::chrono::milliseconds budget_fixed_part;  // the fixed part of each download's budget
  std::filesystem::path installer_reader;       // this tool, whose installer-properties reads Windows installers
  std::filesystem::path scratch;                // a private folder; each check makes and removes its own folder in it
};

// Told the bytes of one package received so far.
using ReceivedSink = std::function<void(std::uint64_t done)>;

// Downloads `row` (download_for_check: no byte past the row's size stored, within the package's
// whole-download budget) into a folder of its own under setting.scratch, removed afterwards, and
// checks, in this order, each failure giving its sentence: the download itself (the fetcher's message
// or the budget's), the size, the SHA-256, and the content: a macOS image attached with hdiutil must
// hold `entry.bundle_name` at its top as a real folder with a CFBundleIdentifier and the manifest's
// version as its short version (same_version; the image always detached again); a Windows installer
// must be a Windows Installer database whose ProductVersion is the manifest's version. Nothing when
// all is right. A macOS image whose hdiutil or plutil cannot be run on this computer (no such file, or
// not executable) is not opened: its verdict is not_checked, "not checked on this computer: {program}
// cannot be run here; name programs that open macOS images with --hdiutil and --plutil.".
[[nodiscard]] PackageVerdict check_package(const PackageRow& row, const ToolEntry& entry,
                                           const PackageCheckSetting& setting, const ReceivedSink& received);

// Whether a version found in a package or the details is the manifest's `listed` one as the install
// compares them (tool_status: parts as numbers, "+" allowed, pre-release tails ignored).
[[nodiscard]] bool same_version(const std::string& found, const std::string& listed);

// "1 package" or "2 packages": the count with thousands marks and the word it takes.
[[nodiscard]] std::string counted(std::size_t count, std::string_view one, std::string_view more);

// 1604352 as "1,604,352".
[[nodiscard]] std::string with_thousands(std::uint64_t number);

// The report as text: one line per row in columns ("ok", "FAIL" or "--" for a package not checked here, id, version,
// platform, architecture, file name, size, and for a failure or a package not checked here its sentence; a refused
// document's place at fault on the next line, indented by six spaces), then "{n} packages checked, {k} failed."
// counting the package rows ("1 package" for one), and when manifests or details were refused as a whole, " {d}
// documents refused." after it.
void print_report(const std::vector<CheckRow>& rows, std::ostream& out);

// The same as one JSON document: {"rows": [...], "checked": n, "failed": k}; each row's "at_fault" is
// its place at fault or null.
[[nodiscard]] OrderedJson report_json(const std::vector<CheckRow>& rows);

}  // namespace quillbeat::sign
