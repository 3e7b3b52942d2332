// The start-at-login entry's texts and sentences, written once for every platform; each platform file
// (core/os) only puts the text where its system looks. Every text names the program's path and the
// arguments it is started with at login. Pure; safe from any number of threads.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat::os {

// The argument the start-at-login entry gives the program.
inline constexpr std::string_view kAtLoginArgument = "--at-login";

// "This program's own path could not be found ({detail})."
[[nodiscard]] std::string own_path_failure(std::string_view detail);

// "The start-at-login entry could not be written ({detail})."
[[nodiscard]] std::string entry_write_failure(std::string_view detail);

// "The start-at-login entry could not be removed ({detail})."
[[nodiscard]] std::string entry_remove_failure(std::string_view detail);

// A desktop entry ({identifier}.desktop in the autostart folder) that desktop sessions start at login.
// The Exec value quotes each word that holds a reserved character, escapes " ` $ and \ inside the
// quotes, doubles a literal % (it would start a field code), and then writes every backslash twice
// again by the escape rule of all desktop-entry values. Its values are UTF-8 text without control
// characters, so a word that is not UTF-8 or holds one is refused, and so is a program path holding a
// "%" (GLib looks for the program under the path with "%%" in it): "the program's path cannot be
// written in a desktop entry".
[[nodiscard]] std::expected<std::string, std::string> desktop_entry_text(std::string_view program,
                                                                         const std::vector<std::string>& arguments);

// A launch agent ({identifier}.plist in ~/Library/LaunchAgents) with the identifier as its Label, the
// program and its arguments as ProgramArguments, run once at load. XML text holds no control
// characters and only UTF-8, so such a word is refused: "the program's path cannot be written in a
// launch agent".
[[nodiscard]] std::expected<std::string, std::string> launch_agent_text(std::string_view program,
                                                                        const std::vector<std::string>& arguments);

// The command line of the Run value (UTF-8): the program and its arguments by the C runtime's rule
// (core/os/command_line.h). A path holding a quotation mark or a zero byte (never a Windows path), or text
// that is not UTF-8, is refused: "the program's path cannot be written in a command line".
[[nodiscard]] std::expected<std::string, std::string> run_value_text(std::string_view program,
                                                                     const std::vector<std::string>& arguments);

}  // namespace quillbeat::os
