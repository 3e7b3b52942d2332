// A command-line program's own arguments and standard streams, as the system hands them over: in
// UTF-8 everywhere (on Windows the arguments are read as the UTF-16 the system keeps and turned into
// UTF-8, and the streams take UTF-8 bytes as they are). Called once, from main, before any output.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillbeat::os {

// The program's arguments in UTF-8, the program's name first. `argc` and `argv` are main's; on
// Windows they are set aside for the system's own UTF-16 copy of the command line.
[[nodiscard]] std::vector<std::string> program_arguments(int argc, char** argv);

// Makes standard output and standard error carry the program's UTF-8 bytes unchanged: on Windows a
// console shows them as UTF-8, and a line ends with "\n" alone, as on every other system.
void use_utf8_streams();

// Whether standard error is a terminal (a console on Windows), where a program may redraw its lines.
[[nodiscard]] bool stderr_is_terminal();

// Tells `on_interrupt` of each Ctrl-C and each request to end the program, counting from 1, on a thread
// of the system's or of its own, never inside a signal handler: SIGINT and SIGTERM here (blocked in
// every thread and taken by one that waits for them, so call it from main before any other thread
// starts; programs started later get the signals back as usual), a console's Ctrl-C, Ctrl-Break and
// close on Windows. Called once; `on_interrupt` ends the program or lets it go on.
void watch_interrupts(std::function<void(int count)> on_interrupt);

// Whether standard output is a terminal (a console on Windows), where answers are written for people.
[[nodiscard]] bool stdout_is_terminal();

}  // namespace quillbeat::os
