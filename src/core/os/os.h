// The operating-system services the program uses, in one place: one POSIX implementation
// (os_posix.cpp, built here) and the Windows forms (os_windows.cpp, not built on this host).
// Every function is safe to call from several threads at once; failures carry the system's own text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quillbeat::os {

// ---- Start at login ------------------------------------------------------------------------------
// The person's per-user entry that opens the program when they log in. Only the program's own entry
// is ever written or removed; nothing else of the system's start-up lists is read or changed.
//   Linux:   $XDG_CONFIG_HOME/autostart/com.quillbeat.app.desktop, a desktop entry ($HOME/.config
//            stands for XDG_CONFIG_HOME when that is unset or not an absolute path).
//   macOS:   ~/Library/LaunchAgents/com.quillbeat.app.plist, a launch agent run at load.
//   Windows: the value "Quillbeat" under HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run.
// Two copies of the program may set it at once: every write replaces the entry whole (a new file
// renamed over the old one, or one registry value), so the entry is always one copy's complete form.

// The absolute path of the running program's own executable file (Linux: /proc/self/exe), or
// "This program's own path could not be found ({detail})." with the system's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> this_program();

// Makes the entry match `on`. On: writes the entry naming `program` (an absolute path) as the one
// command to start, creating the folder it belongs in; an existing entry is replaced. Off: removes the
// entry (`program` is not used); an entry that is not there is already off. Failures, with {detail}
// the system's text or why the entry cannot be made (no absolute home folder, a path the entry
// cannot hold):
//   "The start-at-login entry could not be written ({detail})."
//   "The start-at-login entry could not be removed ({detail})."
[[nodiscard]] std::expected<void, std::string> set_start_at_login(bool on, const std::filesystem::path& program);

}  // namespace quillbeat::os
