// The Windows forms of starting programs: CreateProcessW with only the three standard streams handed
// on, the program and all it starts in one job, pipes read on threads of their own. System calls only:
// the command-line quoting rule is shared code (core/os/command_line.h).
#include "core/os/os.h"

#include "core/os/command_line.h"
#include "core/os/handle_windows.h"
#include "core/os/wide_text.h"

// windows.h comes first: the others need its types.
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

namespace quillbeat::os {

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

}  // namespace quillbeat::os
