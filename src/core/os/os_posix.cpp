// The POSIX forms of the operating-system services (Linux and macOS).
#include "core/os/os.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quillbeat::os {

// ---- Files and folders for installing a tool --------------------------------------------------------
namespace {

std::string system_text(int error) { return std::system_category().message(error); }

std::unexpected<std::string> last_error() { return std::unexpected(system_text(errno)); }

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  // Closing the only descriptor of the open file drops its lock.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::expected<FileLock, std::string> lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  FileLock lock(fd);
  // flock locks belong to the open file, so two opens of one file exclude each other even within
  // one process, and a killed holder's lock goes with its last descriptor.
  while (::flock(fd, LOCK_EX) != 0) {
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

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    static_cast<void>(close());
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() { static_cast<void>(close()); }

std::expected<void, std::string> OutputFile::write(std::string_view bytes) {
  if (handle_ < 0) return std::unexpected(system_text(EBADF));
  while (!bytes.empty()) {
    const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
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

}  // namespace quillbeat::os
