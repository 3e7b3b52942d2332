// The operating-system services the program uses, in one place: one POSIX implementation
// (os_posix.cpp, built here) and the Windows forms (os_windows.cpp, not built on this host).
// Every function is safe to call from several threads at once; failures carry the system's own text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace quillbeat::os {

// ---- Files and folders for installing a tool --------------------------------------------------------
// What installing a tool needs from the system: a lock per tool, free space, a private download
// folder and file, and the two renames that put a copied bundle in place in one step.

// An exclusive lock on one lock file, held until the object goes (or the process ends, whichever
// comes first: the system drops the lock of a killed process). Not copyable; movable.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

 private:
  friend std::expected<FileLock, std::string> lock_file(const std::filesystem::path& path);
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release();

  std::intptr_t handle_ = -1;  // a file descriptor here, a HANDLE in the Windows forms
};

// Opens (creating with mode 0600 when missing, never through a link) and locks `path`, waiting for
// as long as another holder, in this process or another, keeps it. Locks on one file exclude each
// other whichever threads or processes hold them. The file stays when the lock is released.
[[nodiscard]] std::expected<FileLock, std::string> lock_file(const std::filesystem::path& path);

// The bytes an unprivileged writer may still use on the file system that holds `path`.
[[nodiscard]] std::expected<std::uint64_t, std::string> free_bytes(const std::filesystem::path& path);

// Exchanges the two existing entries `first` and `second` (folders or files, on one file system) in
// one step: no one ever sees either name missing.
[[nodiscard]] std::expected<void, std::string> exchange_paths(const std::filesystem::path& first,
                                                              const std::filesystem::path& second);

// Renames `from` to `to` in one step, refusing (with the system's "File exists") when `to` exists.
[[nodiscard]] std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from,
                                                                 const std::filesystem::path& to);

// Makes `path` a folder only its owner can enter (mode 0700). An existing folder is accepted as it
// is; a link or anything else standing there is refused with "Not a directory".
[[nodiscard]] std::expected<void, std::string> create_private_directory(const std::filesystem::path& path);

// Makes a new folder, mode 0700, named `prefix` followed by six unique characters, inside `parent`.
[[nodiscard]] std::expected<std::filesystem::path, std::string> create_unique_private_directory(
    const std::filesystem::path& parent, std::string_view prefix);

// A file opened for writing by create_exclusive_file; closed when it goes. Not copyable; movable.
class OutputFile {
 public:
  OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      static_cast<void>(close());
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { static_cast<void>(close()); }

  // Writes all of `bytes`, or gives the system's text.
  [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes);
  // Closes the file, giving the system's text when the last writes could not be stored.
  [[nodiscard]] std::expected<void, std::string> close();

 private:
  friend std::expected<OutputFile, std::string> create_exclusive_file(const std::filesystem::path& path);
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = -1;  // a file descriptor here, a HANDLE in the Windows forms
};

// Creates `path` as a new file with mode 0600 for writing: refused when anything already stands
// there, a link included (a link is never followed), and never inherited by started programs.
[[nodiscard]] std::expected<OutputFile, std::string> create_exclusive_file(const std::filesystem::path& path);

// ---- end of files and folders for installing a tool --------------------------------------------------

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
