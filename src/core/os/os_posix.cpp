// The POSIX forms of the operating-system services (Linux and macOS): the build target's words, the
// person's folders, whole files, threads, the files and folders of an install and the start-at-login
// entry. Starting programs is in programs_posix.cpp.
#include "core/os/os.h"

#include "core/build_config.h"
#include "core/os/descriptor_posix.h"
#include "core/os/login_entry.h"
#include "core/os/replacement_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>
#endif

namespace quillbeat::os {
namespace {

std::string system_text(int error) { return std::system_category().message(error); }

std::unexpected<std::string> last_error() { return std::unexpected(system_text(errno)); }

// The value of an environment variable when it is an absolute path; nothing otherwise.
std::optional<std::filesystem::path> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !std::filesystem::path(value).is_absolute()) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

// ---- The build target --------------------------------------------------------------------------------

std::string_view build_os() {
#if defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
#error "Unknown operating system"
#endif
}

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
#error "Unknown processor"
#endif
}

// ---- The person's folders ----------------------------------------------------------------------------

std::filesystem::path data_directory() {
  if (const auto data_home = absolute_from_environment("XDG_DATA_HOME")) return *data_home / build::kProgramIdentifier;
  if (const auto home = absolute_from_environment("HOME"))
    return *home / ".local" / "share" / build::kProgramIdentifier;
  return ".";
}

std::optional<std::filesystem::path> config_directory() {
  if (auto config = absolute_from_environment("XDG_CONFIG_HOME")) return config;
  if (const auto home = absolute_from_environment("HOME")) return *home / ".config";
  return std::nullopt;
}

// ---- Reading and replacing a whole file -----------------------------------------------------------

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // Non-blocking so that a pipe put in the file's place cannot hang the reader; only regular files count.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::string text(limit, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  text.resize(used);
  return text;
}

namespace {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  static std::atomic<unsigned long> counter{0};
  const std::filesystem::path folder = target.parent_path();
  std::filesystem::path temporary;
  int created = -1;
  for (int attempt = 0; created < 0 && attempt < 100; ++attempt) {
    temporary = replacement_path(target, static_cast<std::uint64_t>(::getpid()), counter++);
    created = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (created < 0 && errno != EEXIST) return last_error();
  }
  if (created < 0) return std::unexpected(system_text(EEXIST));
  Descriptor fd(created);

  int error = write_all(fd.get(), bytes);
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (const int closed = fd.close(); error == 0) error = closed;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(system_text(error));
  }

  // The rename is what readers see; flushing the folder makes it last through a power cut. A folder
  // that cannot be flushed does not undo the replacement, so that is not reported.
  const Descriptor folder_fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.get() >= 0) ::fsync(folder_fd.get());
  return {};
}

void remove_abandoned_replacements(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto writer = replacement_writer(it->path(), target);
    if (!writer || *writer == 0 || *writer > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) continue;
    const auto process = static_cast<pid_t>(*writer);
    if (process == ::getpid()) continue;
    if (::kill(process, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
  }
}

// ---- Threads ---------------------------------------------------------------------------------------

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const auto run = [](void* data) -> void* {
    (*static_cast<const std::function<void()>*>(data))();
    return nullptr;
  };
  const bool started = ::pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                       ::pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!started) return false;
  ::pthread_join(thread, nullptr);
  return true;
}

// ---- Files and folders for installing a tool --------------------------------------------------------

namespace {

// The lock file, created when missing and never opened through a link; -1 with errno on failure.
int open_lock_file(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

void FileLock::release() {
  // Closing the only descriptor of the open file drops its lock.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::expected<FileLock, std::string> lock_file(const std::filesystem::path& path) {
  const int fd = open_lock_file(path);
  if (fd < 0) return last_error();
  FileLock lock(fd);
  // flock locks belong to the open file, so two opens of one file exclude each other even within
  // one process, and a killed holder's lock goes with its last descriptor.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return last_error();
  }
  return lock;
}

std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& path) {
  const int fd = open_lock_file(path);
  if (fd < 0) return last_error();
  FileLock lock(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) return last_error();
  }
  return lock;
}

std::expected<std::uint64_t, std::string> free_bytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return last_error();
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::expected<void, std::string> exchange_paths(const std::filesystem::path& first,
                                                const std::filesystem::path& second) {
#if defined(__APPLE__)
  if (::renamex_np(first.c_str(), second.c_str(), RENAME_SWAP) != 0) return last_error();
#else
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) return last_error();
#endif
  return {};
}

std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(__APPLE__)
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) != 0) return last_error();
#else
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return last_error();
#endif
  return {};
}

std::expected<void, std::string> flush_to_disk(const std::filesystem::path& path) {
  // Opened for reading, which is enough to flush a file or a folder; never waiting on a pipe.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
#if defined(__APPLE__)
  // fsync leaves the data in the drive's cache on macOS; F_FULLFSYNC asks the drive to store it.
  if (::fcntl(fd.get(), F_FULLFSYNC) == 0) return {};
#endif
  if (::fsync(fd.get()) != 0) return last_error();
  return {};
}

std::expected<void, std::string> create_private_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return last_error();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return last_error();
  if (!S_ISDIR(info.st_mode)) return std::unexpected(system_text(ENOTDIR));
  return {};
}

std::expected<std::filesystem::path, std::string> create_unique_private_directory(const std::filesystem::path& parent,
                                                                                  std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return last_error();
  return std::filesystem::path(pattern);
}

std::expected<void, std::string> OutputFile::write(std::string_view bytes) {
  if (handle_ < 0) return std::unexpected(system_text(EBADF));
  if (const int error = write_all(static_cast<int>(handle_), bytes); error != 0) {
    return std::unexpected(system_text(error));
  }
  return {};
}

std::expected<void, std::string> OutputFile::close() {
  if (handle_ < 0) return {};
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  // The descriptor is gone whatever close answers; EINTR must not lead to a second close.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

std::expected<OutputFile, std::string> create_exclusive_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  return OutputFile(fd);
}

// ---- end of files and folders for installing a tool --------------------------------------------------

// ---- Start at login ------------------------------------------------------------------------------

namespace {

// Where there is no folder to look in, or a file stands where a folder of the path should be, there
// can be no entry either: both count as already removed.
std::expected<void, std::string> remove_entry(const std::filesystem::path& entry) {
  if (::unlink(entry.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  return std::unexpected(entry_remove_failure(system_text(errno)));
}

#if defined(__APPLE__)

// Not built on this host: the macOS form is compiled only by a macOS build, and has not been run.
std::optional<std::filesystem::path> entry_path() {
  const auto home = absolute_from_environment("HOME");
  if (!home) return std::nullopt;
  return *home / "Library" / "LaunchAgents" / (std::string(build::kProgramIdentifier) + ".plist");
}

std::expected<std::string, std::string> entry_text(const std::filesystem::path& program) {
  return launch_agent_text(program.string(), {std::string(kAtLoginArgument)});
}

#else

std::optional<std::filesystem::path> entry_path() {
  const auto config = config_directory();
  if (!config) return std::nullopt;
  return *config / "autostart" / (std::string(build::kProgramIdentifier) + ".desktop");
}

std::expected<std::string, std::string> entry_text(const std::filesystem::path& program) {
  return desktop_entry_text(program.string(), {std::string(kAtLoginArgument)});
}

#endif

}  // namespace

std::expected<std::filesystem::path, std::string> this_program() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return std::unexpected(own_path_failure(system_text(ENAMETOOLONG)));
  }
  std::error_code error;
  auto path = std::filesystem::canonical(buffer.data(), error);
#else
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
#endif
  if (error) return std::unexpected(own_path_failure(error.message()));
  return path;
}

std::expected<void, std::string> set_start_at_login(StartAtLogin state, const std::filesystem::path& program) {
  const auto entry = entry_path();
  // New files of writes killed before their rename, as the settings store clears its own.
  if (entry) remove_abandoned_replacements(*entry);
  if (state == StartAtLogin::kOff) return entry ? remove_entry(*entry) : std::expected<void, std::string>{};
  if (!entry) return std::unexpected(entry_write_failure("no absolute home folder is set"));
  auto text = entry_text(program);
  if (!text) return std::unexpected(entry_write_failure(text.error()));
  std::error_code error;
  std::filesystem::create_directories(entry->parent_path(), error);
  if (error) return std::unexpected(entry_write_failure(error.message()));
  if (auto written = replace_file(*entry, *text); !written)
    return std::unexpected(entry_write_failure(written.error()));
  return {};
}

}  // namespace quillbeat::os
