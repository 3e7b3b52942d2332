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

// The option that asks for JSON on standard output even on a terminal.
inline constexpr std::string_view kJsonOption = "--json";

// The line that follows every usage error.
inline constexpr std::string_view kTryHelp = "Try 'quillbeat-cli --help'.";

struct CliRequest {
  enum class Kind { kRun, kHelp, kVersion, kUsageError };
  Kind kind = Kind::kRun;
  std::string command;              // kRun: a page command's name or kListCommand
  Json arguments = Json::object();  // kRun: the argument object ({} when none was given)
  bool json = false;                // kRun: kJsonOption was given
  std::string problem;              // kUsageError: one line naming what is wrong, without a newline
};

// "--help", "-h" or "help" first: kHelp; "--version" first: kVersion. kJsonOption may stand anywhere
// and is taken out first. Otherwise a command, then either one JSON object or plain words:
//   install ID...            {"ids":[ID,...]}
//   app_info ID              {"id":ID}
//   open_link ADDRESS        {"url":ADDRESS}
//   set_settings NAME=VALUE...  {"settings":{NAME:VALUE,...}}, true and false as booleans
// A word that starts with "{" is the JSON form. For set_settings the record may name only some of
// the five preferences (the caller completes it from the stored ones); each named one must have its
// type and one of its words, and in plain words each name must be a preference. The other commands'
// members must have their types: ids a list of texts, id and url texts.
// Usage errors, each one line in the program's own words: no command ("No command was given."), an
// unknown command ("Unknown command "{name}"."), an unknown option ("Unknown option "{word}"."), a
// command that needs arguments given none ("The command {name} needs its arguments: {form}."),
// arguments that are neither plain words nor one JSON object ("The arguments must be one JSON
// object."), more than one JSON object ("Only one JSON argument object may follow the command."),
// and the faults of members and preferences above, each naming the member and what it must be.
// A word from the arguments is shown made safe for a terminal (terminal_text.h).
[[nodiscard]] CliRequest read_cli_arguments(std::span<const std::string> arguments);

// Lays `changes` (the settings member of a set_settings request, as read above) over the stored
// record `stored` (settings_to_json's form): the whole record the command's handler reads.
[[nodiscard]] Json complete_settings(const OrderedJson& stored, const Json& changes);

// The usage: the forms of the program's call and each command with the form of its arguments, one a
// line, ending with a newline.
[[nodiscard]] std::string cli_usage();

// "quillbeat-cli {version}" and a newline.
[[nodiscard]] std::string cli_version();

}  // namespace quillbeat
