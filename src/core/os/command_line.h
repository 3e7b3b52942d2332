// The Windows command-line rule, written once: how a list of words becomes the one line CreateProcess
// takes, so that the C runtime's reader of a started program's command line gives back each word byte
// for byte. Pure text work, tested on every host; safe from any number of threads.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quillbeat::os {

// One word as the C runtime reads it back: in quotation marks, every quotation mark escaped with a
// backslash, and the backslashes just before a quotation mark (or before the closing mark) doubled.
// Other backslashes stay single. An empty word becomes "".
[[nodiscard]] std::string quote_command_word(std::string_view word);

// The words, each quoted as above, joined by single spaces. The first is the program's own name: the
// runtime reads it by a different rule (up to the next quotation mark, no escapes), which agrees with
// this one for every path Windows can hold, since no Windows path contains a quotation mark.
[[nodiscard]] std::string command_line(std::span<const std::string> words);

}  // namespace quillbeat::os
