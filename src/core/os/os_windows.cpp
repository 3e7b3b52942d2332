// The Windows forms of the operating-system services. Not built on this host: it is compiled only
// by a Windows build, and nothing here has been run.
#include "core/os/os.h"

// ---- Files and folders for installing a tool (NOT BUILT HERE: Windows only, never compiled or run) ----
// windows.h comes first: the other two need its types.
#include <windows.h>

#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

namespace quillbeat::os {
namespace {

std::unexpected<std::string> last_error() {
  return std::unexpected(std::system_category().message(static_cast<int>(::GetLastError())));
}

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Owner and system only, inherited by what is created inside: the private folder's access list.
class PrivateSecurity {
 public:
  PrivateSecurity() {
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)", SDDL_REVISION_1,
                                                           &descriptor_, nullptr);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~PrivateSecurity() { ::LocalFree(descriptor_); }
  SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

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
  if (handle_ != -1) ::CloseHandle(as_handle(handle_));
  handle_ = -1;
}

std::expected<FileLock, std::string> lock_file(const std::filesystem::path& path) {
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  FileLock lock(reinterpret_cast<std::intptr_t>(file));
  OVERLAPPED whole{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return last_error();
  return lock;
}

std::expected<std::uint64_t, std::string> free_bytes(const std::filesystem::path& path) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return last_error();
  return available.QuadPart;
}

// Windows has no one-step exchange of two folders: this takes three renames, and for a moment
// between them `second` is missing. A Windows install would have to plan around that.
std::expected<void, std::string> exchange_paths(const std::filesystem::path& first,
                                                const std::filesystem::path& second) {
  std::filesystem::path aside = second;
  aside += L".exchange";
  if (!::MoveFileExW(second.c_str(), aside.c_str(), 0)) return last_error();
  if (!::MoveFileExW(first.c_str(), second.c_str(), 0)) {
    const auto failure = last_error();
    ::MoveFileExW(aside.c_str(), second.c_str(), 0);
    return failure;
  }
  if (!::MoveFileExW(aside.c_str(), first.c_str(), 0)) return last_error();
  return {};
}

std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) return last_error();
  return {};
}

std::expected<void, std::string> create_private_directory(const std::filesystem::path& path) {
  PrivateSecurity security;
  if (::CreateDirectoryW(path.c_str(), security.get())) return {};
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(std::system_category().message(ERROR_DIRECTORY));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> create_unique_private_directory(const std::filesystem::path& parent,
                                                                                  std::string_view prefix) {
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  PrivateSecurity security;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<unsigned char, 6> random{};
    if (::BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) !=
        0) {
      return std::unexpected(std::string("No random numbers are available."));
    }
    std::string name(prefix);
    for (const unsigned char byte : random) name += kLetters[byte % kLetters.size()];
    const std::filesystem::path path = parent / name;
    if (::CreateDirectoryW(path.c_str(), security.get())) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
  }
  return last_error();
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
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    if (!::WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

std::expected<void, std::string> OutputFile::close() {
  if (handle_ == -1) return {};
  if (!::CloseHandle(as_handle(std::exchange(handle_, -1)))) return last_error();
  return {};
}

std::expected<OutputFile, std::string> create_exclusive_file(const std::filesystem::path& path) {
  PrivateSecurity security;
  // CREATE_NEW refuses anything standing there; FILE_FLAG_OPEN_REPARSE_POINT never follows a link.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, security.get(), CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  return OutputFile(reinterpret_cast<std::intptr_t>(file));
}

}  // namespace quillbeat::os
// ---- end of files and folders for installing a tool -------------------------------------------------
