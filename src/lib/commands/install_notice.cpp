#include "lib/commands/install_notice.h"

#include "core/build_config.h"

#include <cstddef>

namespace quillbeat {
namespace {

// "{name}" for one tool, "{n} tools" for more.
std::string tools_phrase(const std::vector<std::string>& names) {
  return names.size() == 1 ? names.front() : std::to_string(names.size()) + " tools";
}

// A line of the body, with the three characters a server reading markup would take for markup
// written as their entities, so a tool's name or a message shows as it is.
void add_line(std::string& body, const std::string& line) {
  if (!body.empty()) body += '\n';
  for (const char c : line) {
    switch (c) {
      case '&':
        body += "&amp;";
        break;
      case '<':
        body += "&lt;";
        break;
      case '>':
        body += "&gt;";
        break;
      default:
        body += c;
    }
  }
}

}  // namespace

std::optional<Notice> updated_notice(const std::vector<NamedResult>& results) {
  std::vector<std::string> updated;
  std::vector<std::string> failed;
  std::string body;
  for (const auto& [name, result] : results) {
    if (!result.ok) {
      failed.push_back(name);
      add_line(body, name + ": " + result.message);
    } else if (result.outcome != InstallOutcome::already_installed) {
      updated.push_back(name);
      add_line(body, result.message);
    }
  }
  if (updated.empty() && failed.empty()) return std::nullopt;
  std::string title(build::kProductName);
  if (failed.empty()) {
    title += " updated " + tools_phrase(updated);
  } else if (updated.empty()) {
    title += " could not update " + tools_phrase(failed);
  } else {
    title += " updated " + tools_phrase(updated) + ", but could not update " + tools_phrase(failed);
  }
  return Notice{.title = std::move(title), .body = std::move(body)};
}

std::optional<Notice> waiting_notice(const std::vector<WaitingUpdate>& updates) {
  if (updates.empty()) return std::nullopt;
  std::string body;
  for (const auto& [name, version] : updates) add_line(body, name + " " + version);
  std::string title = updates.size() == 1 ? "An update is available for " + updates.front().name
                                          : "Updates are available for " + std::to_string(updates.size()) + " tools";
  return Notice{.title = std::move(title), .body = std::move(body)};
}

}  // namespace quillbeat
