/*
 * Builds the three texts that start a program at login (a desktop entry, a launch agent and a Run
 * value) and the sentences for failures. Each builder puts the program and its arguments into one
 * word list, refuses words its format cannot carry, and only then escapes and assembles, so the
 * escaping helpers rely on that check. A refusal comes back as the unexpected value, with no
 * partial text. Nothing here touches a file or the registry.
 */
#include "core/os/login_entry.h"

#include "core/build_config.h"
#include "core/os/command_line.h"
#include "core/text/utf8.h"

#include <algorithm>
#include <vector>

namespace quillbeat::os {
namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as a control character.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A word passes only if to_valid_utf8 gives it back unchanged, so text that would need repair is
// refused, not silently altered.
bool is_plain_text(std::string_view word) {
  return std::ranges::none_of(word, is_control) && to_valid_utf8(word) == word;
}

// The program followed by its arguments.
std::vector<std::string> words_of(std::string_view program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{std::string(program)};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// One word of a desktop entry's Exec value, before the value's own escapes.
std::string exec_word(std::string_view word) {
  constexpr std::string_view kReserved = " \"'\\><~|&;$*?#()`";
  // An empty word needs the quotation marks too; without them it would leave no argument in the
  // Exec line.
  const bool quoted = word.empty() || word.find_first_of(kReserved) != std::string_view::npos;
  std::string argument;
  if (quoted) argument += '"';
  for (const char c : word) {
    // All four characters are in kReserved, so a word holding one is always quoted and the added
    // backslash falls inside the marks.
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
    argument += c;
    if (c == '%') argument += '%';
  }
  if (quoted) argument += '"';
  return argument;
}

// Quotation marks stay as they are: the result goes only between tags, never into an attribute
// value.
std::string xml_text(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string own_path_failure(std::string_view detail) {
  return "This program's own path could not be found (" + std::string(detail) + ").";
}

std::string entry_write_failure(std::string_view detail) {
  return "The start-at-login entry could not be written (" + std::string(detail) + ").";
}

std::string entry_remove_failure(std::string_view detail) {
  return "The start-at-login entry could not be removed (" + std::string(detail) + ").";
}

std::expected<std::string, std::string> desktop_entry_text(std::string_view program,
                                                           const std::vector<std::string>& arguments) {
  const std::vector<std::string> words = words_of(program, arguments);
  // GLib looks for the program under its path as written, "%%" and all, so a program whose path holds
  // a "%" is never found at login, and nothing says so then: such a path is refused here instead.
  if (!std::ranges::all_of(words, is_plain_text) || program.find('%') != std::string_view::npos) {
    return std::unexpected("the program's path cannot be written in a desktop entry");
  }
  std::string exec;
  for (const std::string& word : words) {
    if (!exec.empty()) exec += ' ';
    // The second escape layer, over the finished word: a$b leaves exec_word as "a\$b" and is
    // written as "a\\$b", and a single backslash in a word ends as four.
    for (const char c : exec_word(word)) {
      exec += c;
      if (c == '\\') exec += '\\';
    }
  }
  const std::string name(build::kProductName);
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nComment=Install and update the free " + name +
         " apps\nExec=" + exec + "\nIcon=" + std::string(build::kProgramIdentifier) +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::expected<std::string, std::string> launch_agent_text(std::string_view program,
                                                          const std::vector<std::string>& arguments) {
  const std::vector<std::string> words = words_of(program, arguments);
  if (!std::ranges::all_of(words, is_plain_text)) {
    return std::unexpected("the program's path cannot be written in a launch agent");
  }
  std::string array;
  for (const std::string& word : words) array += "    <string>" + xml_text(word) + "</string>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "  <key>Label</key>\n"
         "  <string>" +
         xml_text(build::kProgramIdentifier) +
         "</string>\n"
         "  <key>ProgramArguments</key>\n"
         "  <array>\n" +
         array +
         "  </array>\n"
         "  <key>RunAtLoad</key>\n"
         "  <true/>\n"
         "</dict>\n"
         "</plist>\n";
}

std::expected<std::string, std::string> run_value_text(std::string_view program,
                                                       const std::vector<std::string>& arguments) {
  const std::vector<std::string> words = words_of(program, arguments);
  // The length 2 keeps the zero byte in the search set; without it the literal would end there.
  // Arguments may hold quotation marks, which command_line escapes.
  const bool fits = program.find_first_of(std::string_view("\"\0", 2)) == std::string_view::npos &&
                    std::ranges::all_of(words, [](const std::string& word) {
                      // Control characters other than zero pass here, unlike in the other two
                      // formats.
                      return word.find('\0') == std::string::npos && to_valid_utf8(word) == word;
                    });
  if (!fits) return std::unexpected("the program's path cannot be written in a command line");
  return command_line(words);
}

}  // namespace quillbeat::os
