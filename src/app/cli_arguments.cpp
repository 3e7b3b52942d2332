#include "app/cli_arguments.h"

#include "app/terminal_text.h"
#include "core/build_config.h"
#include "lib/commands/commands.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace quillbeat {
namespace {

CliRequest request_of(CliRequest::Kind kind, std::string command = {}, std::string problem = {}) {
  return CliRequest{
      .kind = kind, .command = std::move(command), .arguments = Json::object(), .problem = std::move(problem)};
}

CliRequest usage_error(std::string problem) {
  return request_of(CliRequest::Kind::kUsageError, {}, std::move(problem));
}

// The form of a command's arguments: empty for one that takes none, nothing for an unknown name.
std::optional<std::string> argument_form(std::string_view name) {
  if (name == kListCommand) return std::string();
  for (const CommandSummary& command : command_summaries()) {
    if (command.name == name) return std::string(command.arguments);
  }
  return std::nullopt;
}

}  // namespace

CliRequest read_cli_arguments(std::span<const std::string> arguments) {
  if (arguments.empty()) return usage_error("No command was given.");
  const std::string& first = arguments.front();
  if (first == "--help" || first == "-h" || first == "help") return request_of(CliRequest::Kind::kHelp);
  if (first == "--version") return request_of(CliRequest::Kind::kVersion);
  const std::optional<std::string> form = argument_form(first);
  // The name comes from the person's own command line; it is shown back as given, made valid UTF-8.
  if (!form) return usage_error("Unknown command \"" + to_display(first) + "\".");
  if (arguments.size() > 2) return usage_error("Only one JSON argument object may follow the command.");
  CliRequest request = request_of(CliRequest::Kind::kRun, first);
  if (arguments.size() == 1) {
    if (!form->empty()) return usage_error("The command " + first + " needs its arguments: " + *form + ".");
    return request;
  }
  auto parsed = parse_json_strict(arguments[1]);
  if (!parsed || !parsed->is_object()) return usage_error("The arguments must be one JSON object.");
  request.arguments = std::move(*parsed);
  return request;
}

std::string cli_usage() {
  std::string text =
      "usage: quillbeat-cli COMMAND [JSON-ARGUMENTS]\n"
      "       quillbeat-cli --help | --version\n"
      "commands:\n"
      "  list  the tools, one a line: name, installed version, offered version, status\n";
  for (const CommandSummary& command : command_summaries()) {
    text += "  " + std::string(command.name);
    if (!command.arguments.empty()) text += " " + std::string(command.arguments);
    text += "\n";
  }
  text +=
      "A page command prints its answer as JSON on standard output. An install shows each tool's progress\n"
      "on standard error: one line per tool on a terminal, else the events as lines.\n"
      "Exit status: 0 done, 1 failed (for install: any tool not installed), 2 a usage error.\n";
  return text;
}

std::string cli_version() { return "quillbeat-cli " + std::string(build::kProgramVersion) + "\n"; }

}  // namespace quillbeat
