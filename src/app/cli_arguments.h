// What quillbeat-cli was asked, read from its arguments (those after the program's name, as UTF-8),
// and its usage text. Pure: safe from any thread.
#pragma once

#include "core/text/json.h"

#include <span>
#include <string>
#include <string_view>

namespace quillbeat {

// The command that prints the tools as a table for people; not one of the page's commands.
inline constexpr std::string_view kListCommand = "list";

struct CliRequest {
  enum class Kind { kRun, kHelp, kVersion, kUsageError };
  Kind kind = Kind::kRun;
  std::string command;              // kRun: a page command's name or kListCommand
  Json arguments = Json::object();  // kRun: the argument object ({} when none was given)
  std::string problem;              // kUsageError: one line naming what is wrong, without a newline
};

// "--help", "-h" or "help" first: kHelp; "--version" first: kVersion. Otherwise a command and at most
// one JSON object. Usage errors: no command ("No command was given."), an unknown command ("Unknown
// command "{name}"."), a command that needs arguments given none ("The command {name} needs its
// arguments: {form}."), arguments that are not one JSON object ("The arguments must be one JSON
// object."), more than one argument after the command ("Only one JSON argument object may follow
// the command."). A name from the arguments is shown made safe for a terminal (terminal_text.h).
[[nodiscard]] CliRequest read_cli_arguments(std::span<const std::string> arguments);

// The usage: the forms of the program's call and each command with the form of its arguments, one a
// line, ending with a newline.
[[nodiscard]] std::string cli_usage();

// "quillbeat-cli {version}" and a newline.
[[nodiscard]] std::string cli_version();

}  // namespace quillbeat
