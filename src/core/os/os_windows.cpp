// The Windows forms of the operating-system services: system calls only. The names, quoting rules and
// entry texts they use are shared code (core/os/replacement_file.h, core/os/command_line.h,
// core/os/login_entry.h). Built with mingw-w64 and tested under Wine by the Windows stage of ./run test
// (windows/CMakeLists.txt). It is the one place in the program that knows Windows.
#include "core/os/os.h"

#include "core/build_config.h"
#include "core/os/command_line.h"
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

// Closes a handle when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE* put() {
    reset();
    return &handle_;
  }
  // Closes now: the system's error number, or 0.
  DWORD reset() {
    if (!valid()) return 0;
    const BOOL closed = ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
    return closed ? 0 : ::GetLastError();
  }

 private:
  HANDLE handle_;
};

std::string system_text(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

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

// ---- Starting programs -----------------------------------------------------------------------------

namespace {

// The command line of `program` and `arguments`, by the C runtime's rule.
std::wstring command_line_of(const std::wstring& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{narrow(program)};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return wide(command_line(words));
}

// Starts `application` with its three standard streams, inheriting those and nothing else of this
// process, whatever other threads have open at that moment; `flags` are CreateProcessW's, added.
DWORD start_process(const std::wstring& application, std::wstring line, HANDLE input, HANDLE output, HANDLE error,
                    DWORD flags, PROCESS_INFORMATION& process) {
  std::array<HANDLE, 3> handles{input, output, error};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return ::GetLastError();
  DWORD failure = 0;
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   sizeof(HANDLE) * handles.size(), nullptr, nullptr)) {
    failure = ::GetLastError();
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes;
  if (failure == 0 && !::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | flags, nullptr, nullptr,
                                        &startup.StartupInfo, &process)) {
    failure = ::GetLastError();
  }
  ::DeleteProcThreadAttributeList(attributes);
  return failure;
}

// An inheritable copy of `handle` for a child's standard stream.
HANDLE inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  return copy;
}

void drain(HANDLE pipe, std::string& kept, std::size_t limit) {
  std::array<char, 65536> buffer{};
  DWORD got = 0;
  while (::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
    if (kept.size() < limit) kept.append(buffer.data(), std::min<std::size_t>(got, limit - kept.size()));
  }
}

// One output pipe's read end and what has been read from it, shared with the thread that reads it:
// that thread is let go, not joined, so that nothing outside the program's job that still holds the
// pipe can keep run_and_collect waiting. `done` is set once the pipe has reached its end.
struct PipeReading {
  Handle pipe;
  Handle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::string kept;
};

void read_apart(const std::shared_ptr<PipeReading>& reading, std::size_t limit) {
  std::thread([reading, limit] {
    drain(reading->pipe.get(), reading->kept, limit);
    ::SetEvent(reading->done.get());
  }).detach();
}

}  // namespace

std::expected<ProgramOutput, ProgramFailure> run_and_collect(const std::filesystem::path& program,
                                                             const std::vector<std::string>& arguments,
                                                             std::size_t output_limit, std::size_t error_limit,
                                                             std::chrono::milliseconds time_limit) {
  const auto not_started = [](DWORD error) {
    return std::unexpected(ProgramFailure{.stage = ProgramStage::kStart, .detail = system_text(error)});
  };
  // Bounded, so that no limit can overflow the clock.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::clamp(time_limit, std::chrono::milliseconds(0), std::chrono::milliseconds(INFINITE - 1));
  auto output = std::make_shared<PipeReading>();
  auto errors = std::make_shared<PipeReading>();
  Handle out_write, err_write;
  if (!output->done.valid() || !errors->done.valid()) return not_started(::GetLastError());
  if (!::CreatePipe(output->pipe.put(), out_write.put(), nullptr, 0)) return not_started(::GetLastError());
  if (!::CreatePipe(errors->pipe.put(), err_write.put(), nullptr, 0)) return not_started(::GetLastError());
  const Handle nothing(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nothing.valid()) return not_started(::GetLastError());
  Handle child_in(inheritable(nothing.get()));
  Handle child_out(inheritable(out_write.get()));
  Handle child_err(inheritable(err_write.get()));
  if (!child_in.valid() || !child_out.valid() || !child_err.valid()) return not_started(::GetLastError());
  // The program and everything it starts belong to one job, so that the time limit ends them all.
  const Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return not_started(::GetLastError());

  PROCESS_INFORMATION process{};
  if (const DWORD failure = start_process(program.wstring(), command_line_of(program.wstring(), arguments),
                                          child_in.get(), child_out.get(), child_err.get(), CREATE_SUSPENDED, process);
      failure != 0) {
    return not_started(failure);
  }
  const Handle process_handle(process.hProcess);
  const Handle thread_handle(process.hThread);
  if (!::AssignProcessToJobObject(job.get(), process_handle.get()) ||
      ::ResumeThread(thread_handle.get()) == DWORD(-1)) {
    const DWORD failure = ::GetLastError();
    ::TerminateProcess(process_handle.get(), 1);
    return not_started(failure);
  }
  // Only the program may hold the write ends now, the copies it inherited included: while this process
  // holds one, a reader never sees the end of file.
  out_write.reset();
  err_write.reset();
  child_out.reset();
  child_err.reset();
  child_in.reset();
  read_apart(output, output_limit);
  read_apart(errors, error_limit);

  // The program has ended and both pipes are at their end (whatever it started has let go of them),
  // or the time limit has passed: then the whole job is ended.
  const std::array<HANDLE, 3> ends{process_handle.get(), output->done.get(), errors->done.get()};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const DWORD waited = ::WaitForMultipleObjects(static_cast<DWORD>(ends.size()), ends.data(), TRUE,
                                                static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0)));
  if (waited == WAIT_TIMEOUT) {
    ::TerminateJobObject(job.get(), 1);
    ::WaitForSingleObject(process_handle.get(), INFINITE);
    return std::unexpected(ProgramFailure{.stage = ProgramStage::kTimeLimit, .detail = {}});
  }
  if (waited != WAIT_OBJECT_0) {
    const DWORD failure = ::GetLastError();
    ::TerminateJobObject(job.get(), 1);
    return std::unexpected(ProgramFailure{.stage = ProgramStage::kWait, .detail = system_text(failure)});
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process_handle.get(), &code)) {
    return std::unexpected(ProgramFailure{.stage = ProgramStage::kWait, .detail = system_text(::GetLastError())});
  }
  // Both readers have finished: what they kept is complete and no longer touched.
  ProgramOutput kept{.output = std::move(output->kept), .errors = std::move(errors->kept)};
  kept.end = ProgramEnd::kExited;
  kept.number = static_cast<int>(code);
  return kept;
}

std::string_view address_opener() { return "explorer"; }

namespace {

// `program` as start_and_let_go finds it: a name with a folder in it as it is; a bare name looked for
// in the folders of PATH alone, with ".exe" added when it has no extension. CreateProcess's own search
// would look first in this program's folder and the current folder, where anyone who can put a file
// named explorer.exe would be started in the opener's place.
std::expected<std::wstring, DWORD> program_in_path(const std::wstring& program) {
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  const DWORD path_size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (path_size == 0) return std::unexpected(static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  std::wstring path(path_size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), path_size));
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::SearchPathW(path.c_str(), program.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) return std::unexpected(::GetLastError());
    if (length < found.size()) {
      found.resize(length);
      return found;
    }
    found.resize(length);
  }
}

}  // namespace

std::expected<void, std::string> start_and_let_go(const std::string& program,
                                                  const std::vector<std::string>& arguments) {
  const auto application = program_in_path(wide(program));
  if (!application) return std::unexpected(system_text(application.error()));
  std::wstring line = command_line_of(wide(program), arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // It inherits no handle of this process.
  if (!::CreateProcessW(application->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return std::unexpected(system_text(::GetLastError()));
  }
  // Windows keeps no zombie: closing the handles lets the process go.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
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

std::expected<OutputFile, std::string> open_appending_file(const std::filesystem::path& path) {
  // FILE_APPEND_DATA alone writes after the end; FILE_FLAG_OPEN_REPARSE_POINT never follows a link.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  OutputFile opened(reinterpret_cast<std::intptr_t>(file));
  BY_HANDLE_FILE_INFORMATION facts{};
  if (::GetFileInformationByHandle(file, &facts) == FALSE) return last_error();
  if (::GetFileType(file) != FILE_TYPE_DISK ||
      (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return std::unexpected(system_text(ERROR_INVALID_PARAMETER));
  }
  return opened;
}

// ---- Start at login ------------------------------------------------------------------------------

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Quillbeat";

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
  RegistryKey run;
  if (!on) {
    const LSTATUS opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, run.put());
    if (opened == ERROR_FILE_NOT_FOUND) return {};
    if (opened != ERROR_SUCCESS) return remove_failure(opened);
    const LSTATUS removed = ::RegDeleteValueW(run.get(), kRunValue);
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return remove_failure(removed);
    return {};
  }
  const auto text = run_value_text(narrow(program.wstring()), {"--at-login"});
  if (!text) return write_failure(text.error());
  const std::wstring command = wide(*text);
  const LSTATUS created = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_SET_VALUE, nullptr, run.put(), nullptr);
  if (created != ERROR_SUCCESS) return write_failure(system_text(static_cast<DWORD>(created)));
  const LSTATUS set = ::RegSetValueExW(run.get(), kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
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
