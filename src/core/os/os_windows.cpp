// The Windows forms of the operating-system services: the build target's words, the person's folders,
// whole files, threads, the files and folders of an install and the start-at-login entry; starting
// programs is in programs_windows.cpp. System calls only: the names and entry texts they use are shared
// code (core/os/replacement_file.h, core/os/login_entry.h). Built with mingw-w64 and tested under Wine
// by the Windows stage of ./run test (windows/CMakeLists.txt).
#include "core/os/os.h"

#include "core/build_config.h"
#include "core/os/handle_windows.h"
#include "core/os/login_entry.h"
#include "core/os/replacement_file.h"
#include "core/os/wide_text.h"

// windows.h comes first: the others need its types.
#include <windows.h>

#include <bcrypt.h>
#include <sddl.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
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

// ---- The build target --------------------------------------------------------------------------------

std::string_view build_os() { return "windows"; }

std::string_view build_arch() {
#if defined(_M_X64)
  return "x86_64";
#elif defined(_M_ARM64)
  return "aarch64";
#else
#error "Unknown processor"
#endif
}

// ---- The person's folders ----------------------------------------------------------------------------

namespace {

std::optional<std::filesystem::path> application_data() {
  const wchar_t* appdata = ::_wgetenv(L"APPDATA");
  if (appdata == nullptr || !std::filesystem::path(appdata).is_absolute()) return std::nullopt;
  return std::filesystem::path(appdata);
}

}  // namespace

std::filesystem::path data_directory() {
  const auto appdata = application_data();
  return appdata ? *appdata / build::kProgramIdentifier : std::filesystem::path(".");
}

std::optional<std::filesystem::path> config_directory() { return application_data(); }

// ---- Reading and replacing a whole file -----------------------------------------------------------

namespace {

DWORD write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return ::GetLastError();
    bytes.remove_prefix(written);
  }
  return 0;
}

// Renames `from` over `to`. An indexer or a virus scanner that holds `to` open for a moment, sharing
// no deleting, makes the rename fail with a sharing violation (Wine says access denied): it is tried
// again for up to two seconds before the failure stands.
DWORD move_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  constexpr int kTries = 40;
  constexpr DWORD kPauseMs = 50;
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD error = ::GetLastError();
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
    if (!held || attempt == kTries) return error;
    ::Sleep(kPauseMs);
  }
}

}  // namespace

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  const Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file.get(), &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  std::string text(limit, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - used, 1U << 30));
    if (!::ReadFile(file.get(), text.data() + used, chunk, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    used += got;
  }
  text.resize(used);
  return text;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  static std::atomic<unsigned long> counter{0};
  std::filesystem::path temporary;
  Handle file;
  for (int attempt = 0; !file.valid() && attempt < 100; ++attempt) {
    temporary = replacement_path(target, ::GetCurrentProcessId(), counter++);
    *file.put() =
        ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS) return std::unexpected(system_text(::GetLastError()));
  }
  if (!file.valid()) return std::unexpected(system_text(ERROR_FILE_EXISTS));

  DWORD error = write_all(file.get(), bytes);
  if (error == 0 && !::FlushFileBuffers(file.get())) error = ::GetLastError();
  if (const DWORD closed = file.reset(); error == 0) error = closed;
  if (error == 0) error = move_over(temporary, target);
  if (error != 0) {
    ::DeleteFileW(temporary.c_str());
    return std::unexpected(system_text(error));
  }
  return {};
}

namespace {

// Whether the process numbered `process` (never this one) has ended. A process that has ended is either
// gone (no such process number) or, while anyone still holds a handle to it, an object that is
// signalled; its number is not given to another process before then.
bool process_has_ended(std::uint64_t process) {
  if (process == ::GetCurrentProcessId() || process > MAXDWORD) return false;
  const Handle handle(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process)));
  return handle.valid() ? ::WaitForSingleObject(handle.get(), 0) == WAIT_OBJECT_0
                        : ::GetLastError() == ERROR_INVALID_PARAMETER;
}

}  // namespace

void remove_abandoned_replacements(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto writer = replacement_writer(it->path(), target);
    if (!writer || *writer == 0) continue;
    if (process_has_ended(*writer)) ::DeleteFileW(it->path().c_str());
  }
}

// ---- Threads ---------------------------------------------------------------------------------------

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  const auto run = [](void* data) -> DWORD {
    (*static_cast<const std::function<void()>*>(data))();
    return 0;
  };
  const Handle thread(::CreateThread(nullptr, stack_bytes, run, const_cast<std::function<void()>*>(&work),
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid()) return false;
  ::WaitForSingleObject(thread.get(), INFINITE);
  return true;
}

// ---- Files and folders for installing a tool --------------------------------------------------------

void FileLock::release() {
  if (handle_ != -1) ::CloseHandle(as_handle(handle_));
  handle_ = -1;
}

namespace {

// The lock file, created when missing and never opened through a link (a reparse point is opened as
// itself); INVALID_HANDLE_VALUE on failure.
HANDLE open_lock_file(const std::filesystem::path& path) {
  return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

std::expected<FileLock, std::string> lock_file(const std::filesystem::path& path) {
  const HANDLE file = open_lock_file(path);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  FileLock lock(reinterpret_cast<std::intptr_t>(file));
  OVERLAPPED whole{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return last_error();
  return lock;
}

std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& path) {
  const HANDLE file = open_lock_file(path);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  FileLock lock(reinterpret_cast<std::intptr_t>(file));
  OVERLAPPED whole{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return std::nullopt;
    return last_error();
  }
  return lock;
}

std::expected<std::uint64_t, std::string> free_bytes(const std::filesystem::path& path) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return last_error();
  return available.QuadPart;
}

namespace {

// Puts back under `second` an entry that an exchanger killed after its first rename had set aside,
// while `second` is missing. An entry set aside by an exchanger killed after its second rename (so
// `second` stands) is the one whose place was the exchanger's other name: it is left where it is.
void mend_killed_exchange(const std::filesystem::path& second) {
  const std::filesystem::path folder = second.parent_path().empty() ? "." : second.parent_path();
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto exchanger = exchange_aside_writer(it->path(), second);
    if (!exchanger || !process_has_ended(*exchanger)) continue;
    if (::GetFileAttributesW(second.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    ::MoveFileExW(it->path().c_str(), second.c_str(), 0);
  }
}

}  // namespace

// Windows has no one-step exchange of two folders: this takes three renames, and for a moment between
// them `second` is missing. `second` waits under a name of this process's own, so that an exchanger
// killed in between leaves nothing in the way of the next exchange, which puts `second` back first.
std::expected<void, std::string> exchange_paths(const std::filesystem::path& first,
                                                const std::filesystem::path& second) {
  static std::atomic<unsigned long> counter{0};
  mend_killed_exchange(second);
  std::filesystem::path aside;
  bool set_aside = false;
  for (int attempt = 0; !set_aside && attempt < 100; ++attempt) {
    aside = exchange_aside_path(second, ::GetCurrentProcessId(), counter++);
    set_aside = ::MoveFileExW(second.c_str(), aside.c_str(), 0);
    if (!set_aside && ::GetLastError() != ERROR_ALREADY_EXISTS && ::GetLastError() != ERROR_FILE_EXISTS) {
      return last_error();
    }
  }
  if (!set_aside) return std::unexpected(system_text(ERROR_FILE_EXISTS));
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
const std::wstring kRunValue(build::kProductNameWide);

std::unexpected<std::string> write_failure(std::string_view detail) {
  return std::unexpected(entry_write_failure(detail));
}

std::unexpected<std::string> remove_failure(LSTATUS status) {
  return std::unexpected(entry_remove_failure(system_text(static_cast<DWORD>(status))));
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
      return std::unexpected(own_path_failure(system_text(::GetLastError())));
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<void, std::string> set_start_at_login(StartAtLogin state, const std::filesystem::path& program) {
  RegistryKey run;
  if (state == StartAtLogin::kOff) {
    const LSTATUS opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, run.put());
    if (opened == ERROR_FILE_NOT_FOUND) return {};
    if (opened != ERROR_SUCCESS) return remove_failure(opened);
    const LSTATUS removed = ::RegDeleteValueW(run.get(), kRunValue.c_str());
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return remove_failure(removed);
    return {};
  }
  const auto text = run_value_text(narrow(program.wstring()), {std::string(kAtLoginArgument)});
  if (!text) return write_failure(text.error());
  const std::wstring command = wide(*text);
  const LSTATUS created = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_SET_VALUE, nullptr, run.put(), nullptr);
  if (created != ERROR_SUCCESS) return write_failure(system_text(static_cast<DWORD>(created)));
  const LSTATUS set =
      ::RegSetValueExW(run.get(), kRunValue.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (set != ERROR_SUCCESS) return write_failure(system_text(static_cast<DWORD>(set)));
  return {};
}

// ---- Flushing a copied bundle --------------------------------------------------------------------

namespace {

// FlushFileBuffers needs write access; a folder opens only with backup semantics, and a reparse point
// (a link) is opened as itself, never followed.
HANDLE open_for_flush(const std::filesystem::path& path) {
  return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

std::expected<void, std::string> flush_to_disk(const std::filesystem::path& path) {
  Handle file(open_for_flush(path));
  // A read-only file (a bundle's files may be) opens for writing only without its read-only mark, which
  // it gets back as soon as it is open.
  if (!file.valid() && ::GetLastError() == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    const DWORD writable = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (attributes != INVALID_FILE_ATTRIBUTES && writable != attributes &&
        ::SetFileAttributesW(path.c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable)) {
      *file.put() = open_for_flush(path);
      const DWORD opening = ::GetLastError();
      ::SetFileAttributesW(path.c_str(), attributes);
      ::SetLastError(opening);
    } else {
      ::SetLastError(ERROR_ACCESS_DENIED);
    }
  }
  if (!file.valid()) return last_error();
  if (!::FlushFileBuffers(file.get())) return last_error();
  return {};
}

}  // namespace quillbeat::os
