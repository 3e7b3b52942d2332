/*
 * Builds the set of host names that a details link may use, either from the build's own list or
 * from text given on the command line, and finds the first link that falls outside it. Parsing
 * gives up at the first bad name and answers with one fixed message, keeping nothing of what it
 * read. The link check leaves the judgement to check_site_address.
 */
#include "sites.h"

#include "core/build_config.h"
#include "lib/commands/links.h"

#include <algorithm>

namespace quillbeat::sign {
namespace {

constexpr std::size_t kMostSites = 64;
constexpr std::size_t kLongestName = 253;

bool host_name(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) return false;
  return std::ranges::all_of(
      name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

std::string joined(const Sites& sites) {
  std::string text;
  for (const std::string& name : sites.names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

Sites build_sites() {
  Sites sites;
  for (std::string_view site : build::kSites) sites.names.emplace_back(site);
  return sites;
}

std::expected<Sites, std::string> read_sites(std::string_view text) {
  Sites sites;
  while (sites.names.size() <= kMostSites) {
    // Without a further ';' find gives npos, which min turns into the text's size, the mark of the
    // last name. "a.example;" is refused, as removing ten characters leaves an empty name.
    const std::size_t end = std::min(text.find(';'), text.size());
    const std::string_view name = text.substr(0, end);
    if (!host_name(name)) break;
    sites.names.emplace_back(name);
    if (end == text.size()) return sites;
    text.remove_prefix(end + 1);
  }
  return std::unexpected("--sites takes host names parted by ';', as in quillbeat.app;vantor.app");
}

std::optional<std::string> off_site_link(const ToolDetails& details, const Sites& sites) {
  const std::vector<std::string_view> names(sites.names.begin(), sites.names.end());
  // Site comes before support, so when both are off the sites only site is reported.
  for (const auto& [member, address] : {std::pair{"site", &details.site}, std::pair{"support", &details.support}}) {
    if (!*address || check_site_address(**address, names)) continue;
    return "the details' " + std::string(member) + " " + **address + " is not on the sites of the build (" +
           joined(sites) + "); a person following it reads \"" + std::string(kNotOurSiteMessage) + "\"";
  }
  return std::nullopt;
}

}  // namespace quillbeat::sign
