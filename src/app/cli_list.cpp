/*
 * Lays a state snapshot out as a table of tools. tool_listing first settles the cases with no
 * table, then turns each row into four cleaned texts through the helpers, and finally measures all
 * lines before padding any. Errors come back as unexpected, while an empty list is a success with
 * its own sentence.
 */
#include "app/cli_list.h"

#include "app/terminal_text.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace quillbeat {
namespace {

using Line = std::array<std::string, 4>;

std::string text_of(const OrderedJson& row, const char* member) {
  const auto found = row.find(member);
  return found != row.end() && found->is_string() ? to_display(found->get<std::string>()) : std::string();
}

// The dash keeps a column from looking blank when no version is given.
std::string version_of(const OrderedJson& row, const char* member) {
  const std::string version = text_of(row, member);
  return version.empty() ? "-" : version;
}

std::string status_of(const OrderedJson& row) {
  const std::string word = text_of(row, "status");
  if (word == "not_installed") return "not installed";
  if (word == "up_to_date") return "up to date";
  if (word == "update_available") return "update available";
  if (word == "newer_installed") return "newer installed";
  // Any other status word, or none, counts as unavailable: an error "No network" gives
  // "unavailable: No network".
  const std::string error = text_of(row, "error");
  return error.empty() ? "unavailable" : "unavailable: " + error;
}

}  // namespace

std::expected<std::string, std::string> tool_listing(const OrderedJson& snapshot) {
  if (!snapshot.is_object()) return std::unexpected("The tool list could not be read.");
  const auto error = snapshot.find("catalogue_error");
  // A catalogue_error that is null or not a string does not count, and the rows are still shown.
  if (error != snapshot.end() && error->is_string()) return std::unexpected(to_display(error->get<std::string>()));
  const auto apps = snapshot.find("apps");
  if (apps == snapshot.end() || !apps->is_array() || apps->empty()) return std::string("No tools are listed yet.\n");

  // The headings are the first line, so they are measured like the rest and no column is narrower
  // than its title.
  std::vector<Line> lines = {{"NAME", "INSTALLED", "OFFERED", "STATUS"}};
  for (const OrderedJson& row : *apps) {
    if (!row.is_object()) continue;
    lines.push_back({text_of(row, "name"), version_of(row, "installed"), version_of(row, "latest"), status_of(row)});
  }
  std::array<std::size_t, 3> widths{};
  for (const Line& line : lines) {
    for (std::size_t column = 0; column < widths.size(); ++column) {
      widths[column] = std::max(widths[column], display_width(line[column]));
    }
  }
  std::string table;
  for (const Line& line : lines) {
    for (std::size_t column = 0; column < widths.size(); ++column) {
      table += line[column];
      // Each width is the column's maximum, so the subtraction cannot go below zero; the 2 is the
      // gap. The status comes last and is left unpadded, so lines have no trailing spaces.
      table.append(widths[column] - display_width(line[column]) + 2, ' ');
    }
    table += line[3] + "\n";
  }
  return table;
}

}  // namespace quillbeat
