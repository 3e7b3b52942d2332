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

#include <string_view>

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

// ---- Start at login ------------------------------------------------------------------------------

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Quillbeat";

std::unexpected<std::string> entry_failure(std::string_view sentence_start, LSTATUS status) {
  return std::unexpected(std::string(sentence_start) + std::system_category().message(static_cast<int>(status)) + ").");
}

// Closes an open registry key when it goes.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  HKEY* put() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::expected<std::filesystem::path, std::string> this_program() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::unexpected("This program's own path could not be found (" +
                             std::system_category().message(static_cast<int>(::GetLastError())) + ").");
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<void, std::string> set_start_at_login(bool on, const std::filesystem::path& program) {
  constexpr std::string_view kWriteFailure = "The start-at-login entry could not be written (";
  constexpr std::string_view kRemoveFailure = "The start-at-login entry could not be removed (";
  RegistryKey run;
  if (!on) {
    const LSTATUS opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, run.put());
    if (opened == ERROR_FILE_NOT_FOUND) return {};
    if (opened != ERROR_SUCCESS) return entry_failure(kRemoveFailure, opened);
    const LSTATUS removed = ::RegDeleteValueW(run.get(), kRunValue);
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return entry_failure(kRemoveFailure, removed);
    return {};
  }
  const LSTATUS created = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_SET_VALUE, nullptr, run.put(), nullptr);
  if (created != ERROR_SUCCESS) return entry_failure(kWriteFailure, created);
  // The command line the shell runs at log-in: the program's path in quotation marks, which no
  // Windows path can contain.
  const std::wstring command = L"\"" + program.wstring() + L"\"";
  const LSTATUS set = ::RegSetValueExW(run.get(), kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (set != ERROR_SUCCESS) return entry_failure(kWriteFailure, set);
  return {};
}

}  // namespace quillbeat::os
// ---- end of files and folders for installing a tool -------------------------------------------------
