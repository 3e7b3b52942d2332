/*
 * Walks one folder level for application bundles, asks probe_installed_version about each and lays
 * the sorted result out as a two-column table; installed_listing expects the order
 * installed_bundles has already given.
 */
#include "app/cli_installed.h"

#include "app/terminal_text.h"
#include "core/catalogue/tool_status.h"

#include <algorithm>
#include <system_error>

namespace quillbeat {

std::vector<InstalledBundle> installed_bundles(const std::filesystem::path& root, const std::filesystem::path& plutil,
                                               std::chrono::milliseconds time_limit) {
  std::vector<InstalledBundle> bundles;
  if (root.empty()) return bundles;
  std::error_code error;
  std::filesystem::directory_iterator entries(root, error);
  std::size_t looked_at = 0;
  // A folder that cannot be opened ends the loop at once, and a failure midway keeps the bundles
  // found so far. The cap counts every entry, bundle or not, and time_limit goes to each probe, so
  // it does not bound the whole walk.
  for (; !error && entries != std::filesystem::directory_iterator() && looked_at < kMaxInstalledBundles;
       entries.increment(error), ++looked_at) {
    const std::filesystem::path& path = entries->path();
    std::error_code kind_error;
    if (path.extension() != ".app" || !entries->is_directory(kind_error)) continue;
    if (const auto version = probe_installed_version(path, plutil, time_limit)) {
      bundles.push_back({.name = path.stem().string(), .version = *version});
    }
  }
  std::ranges::sort(bundles, {}, &InstalledBundle::name);
  return bundles;
}

std::string installed_listing(const std::vector<InstalledBundle>& bundles, const std::filesystem::path& root) {
  if (bundles.empty()) return "Nothing is installed in " + to_display(root.string()) + ".\n";
  std::size_t width = display_width("NAME");
  // Measured on the cleaned text that is printed; measuring the raw name could make the unsigned
  // subtraction below wrap.
  for (const InstalledBundle& bundle : bundles) width = std::max(width, display_width(to_display(bundle.name)));
  const auto line = [width](const std::string& name, const std::string& version) {
    std::string text = name;
    text.append(width - display_width(name) + 2, ' ');
    return text + version + "\n";
  };
  std::string table = line("NAME", "INSTALLED");
  for (const InstalledBundle& bundle : bundles) table += line(to_display(bundle.name), to_display(bundle.version));
  return table;
}

}  // namespace quillbeat
