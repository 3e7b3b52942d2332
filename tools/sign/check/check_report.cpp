/*
 * Turns the check's finished rows into the report, as aligned text or as one JSON document, and
 * words counts and numbers for other code too. The text form puts each row through columns twice,
 * once to measure and once to write, with control characters replaced on the way; the JSON form
 * carries the row's strings as they are. The rows are only read, and nothing is kept between
 * calls.
 */
#include "release_check.h"

#include <algorithm>
#include <array>

namespace quillbeat::sign {
namespace {

std::string_view kind_word(RowKind kind) {
  switch (kind) {
    case RowKind::kPackage:
      return "package";
    case RowKind::kManifest:
      return "manifest";
    case RowKind::kDetails:
      return "details";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // warns of unhandled enumerators points here when a kind is added.
  return "package";
}

std::size_t failed_rows(const std::vector<CheckRow>& rows) {
  return static_cast<std::size_t>(
      std::ranges::count_if(rows, [](const CheckRow& row) { return row.failure.has_value(); }));
}

// Text from the packages and documents checked, made safe for a terminal: control characters become "?".
std::string shown(std::string text) {
  for (char& c : text) {
    // Plain char may be signed: without the cast the bytes of UTF-8 letters, 0x80 and up, could
    // compare as negative and turn into "?".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

std::string or_dash(const std::string& text) { return text.empty() ? "-" : shown(text); }

// The columns of a row before its sentence; a manifest or details row names its document where a
// package row has its file.
std::array<std::string, 7> columns(const CheckRow& row) {
  const bool package = row.kind == RowKind::kPackage;
  // A failure wins over not_checked, here and in the sentence print_report adds.
  return {row.failure       ? "FAIL"
          : row.not_checked ? "--"
                            : "ok",
          shown(row.id),
          or_dash(row.version),
          package ? or_dash(row.platform) : "-",
          package ? or_dash(row.architecture) : "-",
          package ? or_dash(row.filename) : "(" + std::string(kind_word(row.kind)) + ")",
          row.size ? with_thousands(*row.size) + " bytes" : "-"};
}

}  // namespace

std::string counted(std::size_t count, std::string_view one, std::string_view more) {
  return with_thousands(count) + " " + std::string(count == 1 ? one : more);
}

std::string with_thousands(std::uint64_t number) {
  std::string digits = std::to_string(number);
  // Works from the right, so an inserted comma never shifts a place still to come: 1234567 becomes
  // 1234,567 and then 1,234,567. Three digits or fewer get none.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

void print_report(const std::vector<CheckRow>& rows, std::ostream& out) {
  std::array<std::size_t, 7> widths{};
  for (const CheckRow& row : rows) {
    const auto cells = columns(row);
    for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
  }
  for (const CheckRow& row : rows) {
    const auto cells = columns(row);
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      line += cells[i];
      // Columns aligned to the left; no spaces end a line.
      const bool last = i + 1 == cells.size();
      // Each width is the largest of these same cells, so the subtraction cannot go below zero. In
      // a column 4 wide, "ok" gets 4 spaces and "FAIL" gets 2.
      if (!last) line += std::string(widths[i] - cells[i].size() + 2, ' ');
      if (last && row.failure) line += "  " + shown(*row.failure);
      if (last && !row.failure && row.not_checked) line += "  " + shown(*row.not_checked);
    }
    out << line << '\n';
    if (row.at_fault) out << "      " << shown(*row.at_fault) << '\n';
  }
  // The packages, as the progress line counts them, and the documents refused as a whole.
  std::size_t packages = 0;
  std::size_t failed_packages = 0;
  for (const CheckRow& row : rows) {
    if (row.kind != RowKind::kPackage) continue;
    ++packages;
    if (row.failure) ++failed_packages;
  }
  out << counted(packages, "package", "packages") << " checked, " << failed_packages << " failed.";
  if (packages < rows.size()) out << " " << counted(rows.size() - packages, "document", "documents") << " refused.";
  out << '\n';
}

OrderedJson report_json(const std::vector<CheckRow>& rows) {
  OrderedJson list = OrderedJson::array();
  for (const CheckRow& row : rows) {
    const bool package = row.kind == RowKind::kPackage;
    OrderedJson item;
    // Also true for a row that was not checked; only not_checked tells it from a pass.
    item["ok"] = !row.failure.has_value();
    item["check"] = kind_word(row.kind);
    item["id"] = row.id;
    item["version"] = row.version.empty() ? OrderedJson(nullptr) : OrderedJson(row.version);
    item["platform"] = package ? OrderedJson(row.platform) : OrderedJson(nullptr);
    item["architecture"] = package ? OrderedJson(row.architecture) : OrderedJson(nullptr);
    item["filename"] = package ? OrderedJson(row.filename) : OrderedJson(nullptr);
    item["size"] = row.size ? OrderedJson(*row.size) : OrderedJson(nullptr);
    item["message"] = row.failure ? OrderedJson(*row.failure) : OrderedJson(nullptr);
    item["at_fault"] = row.at_fault ? OrderedJson(*row.at_fault) : OrderedJson(nullptr);
    item["not_checked"] = row.not_checked ? OrderedJson(*row.not_checked) : OrderedJson(nullptr);
    list.push_back(std::move(item));
  }
  OrderedJson report;
  report["rows"] = std::move(list);
  // Counts rows of every kind, unlike the text's last line: three packages and one manifest row
  // give 4 here, but "3 packages checked" there.
  report["checked"] = rows.size();
  report["failed"] = failed_rows(rows);
  return report;
}

}  // namespace quillbeat::sign
