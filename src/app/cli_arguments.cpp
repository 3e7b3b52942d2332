/*
 * Turns command-line words into one CliRequest, and writes the usage and version texts.
 * read_cli_arguments takes out the JSON option, looks up the command with argument_form, then
 * sends what follows down one of two paths: a JSON object is parsed and checked by member_fault,
 * plain words are built into the same object shape by arguments_of_words. Both paths check
 * preferences with settings_fault against the kPreferences table. Faults travel back as text and
 * become a kUsageError request, so the first one found is the one reported. complete_settings is a
 * separate, later step for set_settings, since a request may name just some preferences.
 */
#include "app/cli_arguments.h"

#include "app/terminal_text.h"
#include "core/build_config.h"
#include "lib/commands/commands.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace quillbeat {
namespace {

// Every kind of request starts with an empty argument object, so a command given no arguments can
// be returned without setting it.
CliRequest request_of(CliRequest::Kind kind, std::string command = {}, std::string problem = {}) {
  return CliRequest{.kind = kind,
                    .command = std::move(command),
                    .arguments = Json::object(),
                    .json = false,
                    .problem = std::move(problem)};
}

CliRequest usage_error(std::string problem) {
  return request_of(CliRequest::Kind::kUsageError, {}, std::move(problem));
}

// The form of a command's arguments: empty for one that takes none, nothing for an unknown name.
std::optional<std::string> argument_form(std::string_view name) {
  // The list command is this program's own and is answered before the table of page commands is
  // searched; its empty form means "takes none", unlike nullopt, which means "no such command".
  if (name == kListCommand) return std::string();
  for (const CommandSummary& command : command_summaries()) {
    if (command.name == name) return std::string(command.arguments);
  }
  return std::nullopt;
}

// One preference as a person names it: its name and its words (empty for true or false).
struct Preference {
  std::string_view name;
  std::array<std::string_view, 3> words;
};

// An empty first word marks a true-or-false preference, which the functions below test with
// words[0].empty(). The array size must grow with the table, and cli_usage spells these names and
// words out by hand, so change both together.
constexpr std::array<Preference, 5> kPreferences = {{
    {"keep_apps_updated", {}},
    {"channel", {"stable", "early", {}}},
    {"install_location", {"system", "user", {}}},
    {"start_at_login", {}},
    {"theme", {"system", "light", "dark"}},
}};

// The pointer is into the constant table, so it stays valid for the whole run; null means the name
// is unknown. Names match exactly, case included.
const Preference* preference_named(std::string_view name) {
  const auto found = std::ranges::find(kPreferences, name, &Preference::name);
  return found == kPreferences.end() ? nullptr : &*found;
}

std::string preference_names() {
  std::string names;
  for (const Preference& preference : kPreferences) {
    if (!names.empty()) names += ", ";
    names += preference.name;
  }
  return names;
}

// "The preference {name} must be true or false." or "... must be one of {words}."
std::string preference_rule(const Preference& preference) {
  if (preference.words[0].empty()) return "The preference " + std::string(preference.name) + " must be true or false.";
  std::string words;
  for (std::string_view word : preference.words) {
    if (word.empty()) continue;
    if (!words.empty()) words += ", ";
    words += word;
  }
  return "The preference " + std::string(preference.name) + " must be one of " + words + ".";
}

bool preference_allows(const Preference& preference, const Json& value) {
  if (preference.words[0].empty()) return value.is_boolean();
  return value.is_string() && std::ranges::find(preference.words, value.get<std::string>()) != preference.words.end();
}

// The five preferences' members of a settings object: nothing when all present ones are sound, else
// the fault. Members of other names are left for the handler, which ignores them.
std::optional<std::string> settings_fault(const Json& settings) {
  if (!settings.is_object()) {
    return "The member \"settings\" must be an object of preferences, as in {\"settings\":{\"theme\":\"dark\"}}.";
  }
  // Faults come in table order, not in the order given: {"theme":1,"channel":2} reports channel
  // first. An absent preference is no fault, which is what lets a request name just a few.
  for (const Preference& preference : kPreferences) {
    const auto value = settings.find(preference.name);
    if (value != settings.end() && !preference_allows(preference, *value)) return preference_rule(preference);
  }
  return std::nullopt;
}

// NAME=VALUE words as a settings object.
std::expected<Json, std::string> settings_of_words(std::span<const std::string> words) {
  Json settings = Json::object();
  for (const std::string& word : words) {
    // The first "=" splits the word, so "theme=a=b" has the value "a=b" and is then refused as a
    // value, not as a malformed word.
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) {
      return std::unexpected("Each preference is given as NAME=VALUE, as in theme=dark; \"" + to_display(word) +
                             "\" is not.");
    }
    const std::string name = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    const Preference* preference = preference_named(name);
    if (!preference) {
      return std::unexpected("Unknown preference \"" + to_display(name) + "\"; the preferences are " +
                             preference_names() + ".");
    }
    // Booleans are converted here because settings_fault wants a JSON boolean and would refuse the
    // text "true". Other values are stored as text and left to the check after the loop. A name
    // given twice keeps its last value.
    if (preference->words[0].empty()) {
      if (value != "true" && value != "false") return std::unexpected(preference_rule(*preference));
      settings[name] = value == "true";
    } else {
      settings[name] = value;
    }
  }
  if (const auto fault = settings_fault(settings)) return std::unexpected(*fault);
  return settings;
}

// The fault of a JSON argument object's own member for `command`, in the program's words.
std::optional<std::string> member_fault(std::string_view command, const Json& arguments) {
  // The form is dereferenced unchecked: read_cli_arguments calls member_fault after argument_form
  // has already found this command. A new caller must keep that order.
  const auto missing = [&](std::string_view key) -> std::optional<std::string> {
    if (arguments.contains(key)) return std::nullopt;
    return "The command " + std::string(command) + " needs the member \"" + std::string(key) +
           "\": " + *argument_form(command) + ".";
  };
  if (command == "install") {
    if (auto fault = missing("ids")) return fault;
    // The missing() test has to come first, because operator[] on a const object is undefined for
    // an absent key.
    const Json& ids = arguments["ids"];
    if (!ids.is_array() || !std::ranges::all_of(ids, [](const Json& id) { return id.is_string(); })) {
      return "The member \"ids\" must be a list of tool names, as in {\"ids\":[\"vantor\"]}.";
    }
  } else if (command == "app_info" || command == "open_link") {
    const std::string_view key = command == "app_info" ? "id" : "url";
    if (auto fault = missing(key)) return fault;
    if (!arguments[std::string(key)].is_string()) {
      return "The member \"" + std::string(key) + "\" must be a text, as in " + *argument_form(command) + ".";
    }
  } else if (command == "set_settings") {
    if (auto fault = missing("settings")) return fault;
    return settings_fault(arguments["settings"]);
  }
  return std::nullopt;
}

// The plain words after `command` as its argument object.
std::expected<Json, std::string> arguments_of_words(std::string_view command, std::span<const std::string> words) {
  const std::string name(command);
  if (command == "install") {
    Json ids = Json::array();
    for (const std::string& word : words) ids.push_back(word);
    // The inner pair starts with a string, so the JSON library reads these braces as an object
    // with one member, not as an array.
    return Json{{"ids", std::move(ids)}};
  }
  if (command == "app_info" || command == "open_link") {
    if (words.size() != 1) {
      return std::unexpected("The command " + name + " takes one " + (command == "app_info" ? "tool name" : "address") +
                             ".");
    }
    return Json{{command == "app_info" ? "id" : "url", words.front()}};
  }
  if (command == "set_settings") {
    auto settings = settings_of_words(words);
    if (!settings) return std::unexpected(settings.error());
    return Json{{"settings", std::move(*settings)}};
  }
  // Reached by any command without a branch above. A new command that takes plain words needs a
  // branch here, one in word_form for the usage and, if its members are to be checked, one in
  // member_fault.
  return std::unexpected("The command " + name + " takes no arguments.");
}

// The plain-words form of a command's arguments, as the usage shows it; empty for none.
std::string_view word_form(std::string_view command) {
  if (command == "install") return "ID...";
  if (command == "app_info") return "ID";
  if (command == "open_link") return "ADDRESS";
  if (command == "set_settings") return "NAME=VALUE...";
  return {};
}

}  // namespace

CliRequest read_cli_arguments(std::span<const std::string> given) {
  std::vector<std::string> arguments;
  bool json = false;
  // Taken out before anything else is looked at, so the option may come before the command, after
  // it or more than once, and never reaches the unknown-option test below.
  for (const std::string& word : given) {
    if (word == kJsonOption) {
      json = true;
    } else {
      arguments.push_back(word);
    }
  }
  if (arguments.empty()) return usage_error("No command was given.");
  const std::string& first = arguments.front();
  // Help and version count in first place alone; "list --help" falls through to the unknown-option
  // error.
  if (first == "--help" || first == "-h" || first == "help") return request_of(CliRequest::Kind::kHelp);
  if (first == "--version") return request_of(CliRequest::Kind::kVersion);
  const std::optional<std::string> form = argument_form(first);
  // The name comes from the person's own command line; it is shown back as given, made valid UTF-8.
  if (!form) return usage_error("Unknown command \"" + to_display(first) + "\".");
  const std::span<const std::string> rest = std::span(arguments).subspan(1);
  // Tested before the words are read as arguments, so "install --force" is an unknown option and
  // not a tool called "--force". A single dash passes as a plain word.
  for (const std::string& word : rest) {
    if (word.starts_with("--")) return usage_error("Unknown option \"" + to_display(word) + "\".");
  }
  CliRequest request = request_of(CliRequest::Kind::kRun, first);
  request.json = json;
  // A nonempty form means the command cannot run without arguments.
  if (rest.empty()) {
    if (!form->empty()) return usage_error("The command " + first + " needs its arguments: " + *form + ".");
    return request;
  }
  // The first word alone decides the form: "{" later in the list is an ordinary plain word.
  // Members that member_fault does not name stay in the object and are passed on.
  if (rest.front().starts_with('{')) {
    if (rest.size() > 1) return usage_error("Only one JSON argument object may follow the command.");
    auto parsed = parse_json_strict(rest.front());
    if (!parsed || !parsed->is_object()) return usage_error("The arguments must be one JSON object.");
    if (const auto fault = member_fault(first, *parsed)) return usage_error(*fault);
    request.arguments = std::move(*parsed);
    return request;
  }
  // Catches other JSON before it is taken for plain words; otherwise install would treat
  // ["vantor"] as a tool's name.
  if (rest.front().starts_with('[') || rest.front().starts_with('"')) {
    return usage_error("The arguments must be one JSON object.");
  }
  // At least one word is left here, since an empty rest has already returned; install therefore
  // gets a list with at least one id.
  auto words = arguments_of_words(first, rest);
  if (!words) return usage_error(words.error());
  request.arguments = std::move(*words);
  return request;
}

Json complete_settings(const OrderedJson& stored, const Json& changes) {
  // Writing and reading back turns the ordered record into a Json. Each change then replaces a
  // whole top-level member: {"channel":"early","theme":"light"} with {"theme":"dark"} keeps
  // channel and sets theme to dark.
  Json whole = Json::parse(stored.dump());
  for (const auto& [name, value] : changes.items()) whole[name] = value;
  return whole;
}

std::string cli_usage() {
  std::string text =
      "usage: quillbeat-cli [--json] COMMAND [ARGUMENTS]\n"
      "       quillbeat-cli --help | --version\n"
      "commands, each with its arguments as plain words or as one JSON object:\n"
      "  list  the tools, one a line: name, installed version, offered version, status\n";
  // The list command is written by hand above because it is not in command_summaries. For the
  // others, "|" parts the plain-word form from the JSON form.
  for (const CommandSummary& command : command_summaries()) {
    text += "  " + std::string(command.name);
    if (const std::string_view words = word_form(command.name); !words.empty()) text += " " + std::string(words) + " |";
    if (!command.arguments.empty()) text += " " + std::string(command.arguments);
    text += "\n";
  }
  text +=
      "set_settings changes only the preferences it names: keep_apps_updated and start_at_login (true,\n"
      "false), channel (stable, early), install_location (system, user), theme (system, light, dark).\n"
      "On a terminal the answer is written for people; with --json, or when standard output is not a\n"
      "terminal, it is the command's JSON answer. An install shows each tool's progress on standard\n"
      "error: one line per tool on a terminal, else the events as lines.\n"
      "Exit status: 0 done, 1 failed (for install: any tool not installed), 2 a usage error.\n";
  return text;
}

std::string cli_version() { return "quillbeat-cli " + std::string(build::kProgramVersion) + "\n"; }

}  // namespace quillbeat
