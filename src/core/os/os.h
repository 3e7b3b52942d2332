// The operating-system services the program uses, in one place: one POSIX implementation
// (os_posix.cpp, and programs_posix.cpp for starting programs) and the Windows forms beside it
// (os_windows.cpp and programs_windows.cpp, cross-built with mingw-w64 and tested under Wine by
// windows/CMakeLists.txt). No other file asks which system it runs on.
// Every function is safe to call from several threads at once; failures carry the system's own text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbeat::os {

// ---- The build target --------------------------------------------------------------------------------

// The operating-system word of the build target ("linux", "macos" or "windows"), as the manifests'
// package choice and the snapshot's platform line use it.
[[nodiscard]] std::string_view build_os();

// The processor word of the build target ("x86_64" or "aarch64").
[[nodiscard]] std::string_view build_arch();

// ---- The person's folders ----------------------------------------------------------------------------

// Where the program keeps its own files (settings, install work), named by the build's program
// identifier (build::kProgramIdentifier, {identifier} here): $XDG_DATA_HOME/{identifier} when
// XDG_DATA_HOME is absolute, else $HOME/.local/share/{identifier} when HOME is absolute, else "."
// (on Windows %APPDATA%\{identifier}, else "."). Never fails. The "." is the working folder, which is
// the person's: no settings are read or written there, no install works in it and nothing there is
// cleared (install_leftovers.h, is_own_data_directory).
[[nodiscard]] std::filesystem::path data_directory();

// The person's configuration folder, which the start-at-login entry goes under: $XDG_CONFIG_HOME when it
// is absolute, else $HOME/.config when HOME is absolute (on Windows %APPDATA%); nothing otherwise.
[[nodiscard]] std::optional<std::filesystem::path> config_directory();

// ---- Reading and replacing a whole file -----------------------------------------------------------

// The first `limit` bytes of `path` when it is a regular file (following links); nothing when it is
// missing, something else (a folder, a pipe: never waited on) or cannot be read.
[[nodiscard]] std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// Writes `bytes` to a new file ".{name}.{pid}.{n}.tmp" beside `target` (mode 0644 less the umask), flushed
// to disk, and renames it over `target`, then flushes the folder; so anyone reading sees the old file or
// the new one whole, and the new one lasts through a power cut. On failure the new file is removed,
// `target` is as it was and the message is the system's text. The folder must exist. On Windows a
// rename that another program's open handle holds up is tried again for up to two seconds.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                                            std::string_view bytes);

// Removes the new files replace_file left beside `target` in processes killed before their rename:
// those whose process has ended. A file whose process still runs (or whose number has been given to
// another process) is left alone, so a replacement under way in another process is never disturbed.
void remove_abandoned_replacements(const std::filesystem::path& target);

// ---- Starting programs -----------------------------------------------------------------------------
// A program is started directly, with no shell, every signal at its default action and none blocked,
// holding no descriptor of this process but its three standard streams, whatever other threads have
// open at that moment (a fetch's TLS socket, another program's pipes).

// How a program that was started came to its end.
enum class ProgramEnd {
  kExited,     // `number` is its exit code
  kSignalled,  // `number` is the signal that ended it
  kOther,      // ended in a way neither of those describes
};

// What a program wrote and how it ended.
struct ProgramOutput {
  std::string output;  // standard output, at most the limit asked for
  std::string errors;  // standard error, at most the limit asked for
  ProgramEnd end = ProgramEnd::kOther;
  int number = 0;
};

// Where running a program went wrong before it had ended.
enum class ProgramStage {
  kStart,      // it could not be started (not found, not executable, no process left)
  kWait,       // it was started but could not be waited for
  kTimeLimit,  // it ran past its time limit and was ended
};

struct ProgramFailure {
  ProgramStage stage = ProgramStage::kStart;
  std::string detail;  // the system's text
};

// Runs `program` (the file itself, not looked for in PATH) with `arguments` (after argument zero, which
// is the program's path) and an empty standard input; reads standard output and standard error together, so
// a chatty program cannot block, keeping at most `output_limit` and `error_limit` bytes of them (the
// rest is read and dropped, so a hostile program cannot exhaust memory); and waits for it.
// A program that has not ended, and closed its output, within `time_limit` of its start is killed and
// the failure is kTimeLimit; a program it started that still holds the pipes is not waited for (it
// gets a broken pipe when it next writes). On Windows the program and all it starts share one job, and
// the time limit ends the whole job, the programs that hold the pipes after the program has ended too.
[[nodiscard]] std::expected<ProgramOutput, ProgramFailure> run_and_collect(const std::filesystem::path& program,
                                                                           const std::vector<std::string>& arguments,
                                                                           std::size_t output_limit,
                                                                           std::size_t error_limit,
                                                                           std::chrono::milliseconds time_limit);

// The system's opener of addresses: "xdg-open" here, "explorer" on Windows.
[[nodiscard]] std::string_view address_opener();

// Starts `program`, looked for in PATH, with `arguments` (after argument zero, which is the program's
// name) and this process's standard streams, and lets it go: it is never waited for, yet collected
// when it ends so that it does not linger. Gives the system's text when it cannot be started.
[[nodiscard]] std::expected<void, std::string> start_and_let_go(const std::string& program,
                                                                const std::vector<std::string>& arguments);

// ---- Threads ---------------------------------------------------------------------------------------

// Runs `work` on a new thread whose stack holds `stack_bytes`, and waits for it. False, with `work`
// not run, when no such thread can be started.
[[nodiscard]] bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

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
  friend std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& path);
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release();

  std::intptr_t handle_ = -1;  // a file descriptor here, a HANDLE in the Windows forms
};

// Opens (creating with mode 0600 when missing, never through a link) and locks `path`, waiting for
// as long as another holder, in this process or another, keeps it. Locks on one file exclude each
// other whichever threads or processes hold them. The file stays when the lock is released.
[[nodiscard]] std::expected<FileLock, std::string> lock_file(const std::filesystem::path& path);

// As lock_file, without waiting: nothing when another holder keeps the lock at this moment.
[[nodiscard]] std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& path);

// The bytes an unprivileged writer may still use on the file system that holds `path`.
[[nodiscard]] std::expected<std::uint64_t, std::string> free_bytes(const std::filesystem::path& path);

// Exchanges the two existing entries `first` and `second` (folders or files, on one file system) in
// one step: no one ever sees either name missing. Windows has no such step: there it takes three
// renames, `second` is missing for a moment, and an exchange killed in between is mended by the next
// exchange of `second` (exchange_aside_path names the entry set aside).
[[nodiscard]] std::expected<void, std::string> exchange_paths(const std::filesystem::path& first,
                                                              const std::filesystem::path& second);

// Renames `from` to `to` in one step, refusing (with the system's "File exists") when `to` exists.
[[nodiscard]] std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from,
                                                                 const std::filesystem::path& to);

// Flushes what was written to the file or folder `path` (a folder: its entries) to the disk, so that
// it lasts through a power cut. A link is never followed (the POSIX form refuses it); anything that
// cannot be opened or flushed (a pipe, a missing path) gives the system's text, never a wait. A
// read-only file is flushed too (on Windows it loses its read-only mark while it is opened).
[[nodiscard]] std::expected<void, std::string> flush_to_disk(const std::filesystem::path& path);

// Makes `path` a folder only its owner can enter (mode 0700). An existing folder is accepted as it
// is; a link or anything else standing there is refused with "Not a directory".
[[nodiscard]] std::expected<void, std::string> create_private_directory(const std::filesystem::path& path);

// Makes a new folder, mode 0700, named `prefix` followed by six unique characters, inside `parent`.
[[nodiscard]] std::expected<std::filesystem::path, std::string> create_unique_private_directory(
    const std::filesystem::path& parent, std::string_view prefix);

// A file opened for writing by create_exclusive_file or open_appending_file; closed when it goes. Not
// copyable; movable.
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
  friend std::expected<OutputFile, std::string> open_appending_file(const std::filesystem::path& path);
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = -1;  // a file descriptor here, a HANDLE in the Windows forms
};

// Creates `path` as a new file with mode 0600 for writing: refused when anything already stands
// there, a link included (a link is never followed), and never inherited by started programs.
[[nodiscard]] std::expected<OutputFile, std::string> create_exclusive_file(const std::filesystem::path& path);

// Opens the existing regular file `path` to write after its end: refused for anything else standing
// there, a link included (never followed), and never inherited by started programs.
[[nodiscard]] std::expected<OutputFile, std::string> open_appending_file(const std::filesystem::path& path);

// ---- end of files and folders for installing a tool --------------------------------------------------

// ---- Start at login ------------------------------------------------------------------------------
// The person's per-user entry that opens the program when they log in. Only the program's own entry
// is ever written or removed; nothing else of the system's start-up lists is read or changed.
//   Linux:   {config_directory()}/autostart/{identifier}.desktop, a desktop entry.
//   macOS:   ~/Library/LaunchAgents/{identifier}.plist, a launch agent run at load.
//   Windows: the product's name as a value under HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run.
// Two copies of the program may set it at once: every write replaces the entry whole (replace_file,
// or one registry value), so the entry is always one copy's complete form; each change first removes
// the new files that writes killed before their rename left beside the entry
// (remove_abandoned_replacements).

// The absolute path of the running program's own executable file (Linux: /proc/self/exe), or
// "This program's own path could not be found ({detail})." (own_path_failure, login_entry.h) with the
// system's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> this_program();

// Whether the entry is there.
enum class StartAtLogin { kOff, kOn };

// Makes the entry match `state`. kOn: writes the entry that starts `program` (an absolute path) with
// the one argument "--at-login" (kAtLoginArgument, login_entry.h), creating the folder it belongs in;
// an existing entry is replaced. kOff: removes the entry (`program` is not used); an entry that is not there is already
// off. Failures, with {detail} the system's text or why the entry cannot be made (no absolute home folder, a path the
// entry cannot hold):
//   "The start-at-login entry could not be written ({detail})."
//   "The start-at-login entry could not be removed ({detail})."
[[nodiscard]] std::expected<void, std::string> set_start_at_login(StartAtLogin state,
                                                                  const std::filesystem::path& program);

}  // namespace quillbeat::os
