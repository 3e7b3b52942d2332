// The window program under Wine, which has no WebView2 Runtime: quillbeat.exe (and for the login run
// the window probe, window_probe.cpp) started as a real process, its windows found and read back through
// the window manager's own calls. Needs a display (Xvfb in the Windows stage).
#include "core/os/os.h"
#include "core/os/wide_text.h"
#include "lib/host/host.h"

#include <windows.h>
// Windows first: the process list leans on its types.
#include <psapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kWait = 30s;
const wchar_t* const kWindowClass = L"com.quillbeat.app.window";

// The program itself, and the probe (the host with a stand-in back end) for the login run, whose real
// form retries an unreachable list for minutes.
fs::path program() { return os::this_program()->parent_path() / "quillbeat.exe"; }
fs::path probe() { return os::this_program()->parent_path() / "fixtures" / "window_probe.exe"; }

// One started copy of the probe; ended at the end of the test if it is still running.
class Started {
 public:
  explicit Started(const fs::path& started = program(), const std::wstring& arguments = L"") {
    std::wstring line = L"\"" + started.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ok_ =
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_) != FALSE;
    if (ok_) ::CloseHandle(info_.hThread);
  }
  ~Started() {
    if (!ok_) return;
    if (::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(info_.hProcess, 99);
    ::WaitForSingleObject(info_.hProcess, 10000);
    ::CloseHandle(info_.hProcess);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] DWORD id() const { return info_.dwProcessId; }
  // The exit status once the process ends within `limit`, or nothing.
  [[nodiscard]] std::optional<DWORD> ended_within(std::chrono::milliseconds limit) const {
    if (::WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 0;
    ::GetExitCodeProcess(info_.hProcess, &status);
    return status;
  }

 private:
  PROCESS_INFORMATION info_{};
  bool ok_ = false;
};

std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  ::GetClassNameW(window, name, 256);
  return name;
}

std::wstring text_of(HWND window) {
  wchar_t text[2048] = {};
  ::GetWindowTextW(window, text, 2048);
  return text;
}

// The process's top-level windows of class `name` ("#32770" for a message box).
std::vector<HWND> windows_of(DWORD process, const std::wstring& name) {
  struct Search {
    DWORD process;
    const std::wstring& name;
    std::vector<HWND> found;
  } search{process, name, {}};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == search.process && class_of(window) == search.name) search.found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The first window of class `name` the process shows within kWait.
HWND wait_for_window(DWORD process, const std::wstring& name) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < until) {
    const auto found = windows_of(process, name);
    if (!found.empty()) return found.front();
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

// Everything a dialog says: the texts of its child windows, one after another.
std::wstring dialog_text(HWND dialog) {
  std::wstring text;
  ::EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        *reinterpret_cast<std::wstring*>(data) += text_of(child) + L"\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

SIZE client_size(HWND window) {
  RECT rect{};
  ::GetClientRect(window, &rect);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// How many running processes are copies of `started`.
int running(const fs::path& started = program()) {
  int count = 0;
  const std::wstring name = started.filename().wstring();
  DWORD ids[4096];
  DWORD bytes = 0;
  if (::K32EnumProcesses(ids, sizeof ids, &bytes) == FALSE) return -1;
  for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ids[i]);
    if (process == nullptr) continue;
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (::QueryFullProcessImageNameW(process, 0, path, &size) != FALSE && fs::path(path).filename() == name) ++count;
    ::CloseHandle(process);
  }
  return count;
}

TEST(WindowHost, OpensItsWindowTellsThatTheRuntimeIsMissingAndEndsWithAFailure) {
  Started copy;
  ASSERT_TRUE(copy.ok());
  HWND window = wait_for_window(copy.id(), kWindowClass);
  ASSERT_NE(window, nullptr) << "no window";
  EXPECT_EQ(text_of(window), L"Quillbeat");
  const SIZE opened = client_size(window);
  EXPECT_EQ(opened.cx, 900);
  EXPECT_EQ(opened.cy, 660);
  // Asked to shrink far below its minimum, it keeps 760 by 560.
  ::SetWindowPos(window, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const SIZE shrunk = client_size(window);
  EXPECT_EQ(shrunk.cx, 760);
  EXPECT_EQ(shrunk.cy, 560);

  HWND message = wait_for_window(copy.id(), L"#32770");
  ASSERT_NE(message, nullptr) << "no message about the runtime";
  EXPECT_EQ(text_of(message), L"Quillbeat");
  const std::wstring said = dialog_text(message);
  // The program's own sentence, word for word.
  EXPECT_NE(said.find(os::wide(kRuntimeMissing)), std::wstring::npos) << said;
  ::PostMessageW(message, WM_COMMAND, IDOK, 0);

  const auto status = copy.ended_within(kWait);
  ASSERT_TRUE(status) << "still running after the message was read";
  EXPECT_NE(*status, 0u);
  EXPECT_EQ(running(), 0);
}

// The value of `name` in the program's version resource, or nothing.
std::optional<std::wstring> version_value(const fs::path& program, const std::wstring& name) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<char> block(size);
  if (::GetFileVersionInfoW(program.c_str(), 0, size, block.data()) == FALSE) return std::nullopt;
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = L"\\StringFileInfo\\040904B0\\" + name;
  if (::VerQueryValueW(block.data(), path.c_str(), &value, &length) == FALSE || length == 0) return std::nullopt;
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(WindowHost, CarriesItsIconVersionAndManifest) {
  EXPECT_EQ(version_value(program(), L"ProductName"), L"Quillbeat");
  EXPECT_EQ(version_value(program(), L"FileDescription"), L"Quillbeat");
  EXPECT_EQ(version_value(program(), L"ProductVersion"), L"0.3.1.0");
  HMODULE image =
      ::LoadLibraryExW(program().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  EXPECT_NE(::FindResourceW(image, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
  HRSRC manifest = ::FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(manifest, nullptr);
  const std::string text(static_cast<const char*>(::LockResource(::LoadResource(image, manifest))),
                         ::SizeofResource(image, manifest));
  for (const char* setting :
       {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2",
        "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"}) {
    EXPECT_NE(text.find(setting), std::string::npos) << setting;
  }
  ::FreeLibrary(image);
}

TEST(WindowHost, ASecondStartHandsOverToTheFirstAndEnds) {
  Started first;
  ASSERT_TRUE(first.ok());
  ASSERT_NE(wait_for_window(first.id(), kWindowClass), nullptr);
  for (const wchar_t* arguments : {L"", L"--at-login"}) {
    Started second(program(), arguments);
    ASSERT_TRUE(second.ok());
    const auto status = second.ended_within(kWait);
    ASSERT_TRUE(status) << "the second start is still running";
    EXPECT_EQ(*status, 0u);
    EXPECT_TRUE(windows_of(second.id(), kWindowClass).empty());
    EXPECT_FALSE(first.ended_within(0ms)) << "the first copy ended";
    EXPECT_EQ(running(), 1);
  }
}

TEST(WindowHost, ALoginRunMakesNoWindowAndEndsByItself) {
  Started copy(probe(), L"--at-login");
  ASSERT_TRUE(copy.ok());
  const auto until = std::chrono::steady_clock::now() + kWait;
  std::optional<DWORD> status;
  while (!(status = copy.ended_within(20ms)) && std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(windows_of(copy.id(), kWindowClass).empty()) << "a login run opened the window";
  }
  ASSERT_TRUE(status) << "the login run did not end";
  EXPECT_EQ(*status, 0u);
  EXPECT_EQ(running(probe()), 0);
}

// The probe's login run tells a notice while this lives.
class NoticeToTell {
 public:
  NoticeToTell() { ::SetEnvironmentVariableW(L"QUILLBEAT_PROBE_NOTICE", L"1"); }
  ~NoticeToTell() { ::SetEnvironmentVariableW(L"QUILLBEAT_PROBE_NOTICE", nullptr); }
  NoticeToTell(const NoticeToTell&) = delete;
  NoticeToTell& operator=(const NoticeToTell&) = delete;
};

TEST(WindowHost, ALoginRunsNoticeWaitsInTheNotificationAreaThenEnds) {
  const NoticeToTell notice;
  Started copy(probe(), L"--at-login");
  ASSERT_TRUE(copy.ok());
  // The probe's balloon waits two seconds to be chosen.
  EXPECT_FALSE(copy.ended_within(1000ms)) << "ended without waiting for its notice to be chosen";
  EXPECT_TRUE(windows_of(copy.id(), kWindowClass).empty());
  const auto status = copy.ended_within(kWait);
  ASSERT_TRUE(status) << "still running after its notice's time";
  EXPECT_EQ(*status, 0u);
}

TEST(WindowHost, AStartWhileALoginRunsNoticeWaitsOpensThatCopysWindow) {
  const NoticeToTell notice;
  Started first(probe(), L"--at-login");
  ASSERT_TRUE(first.ok());
  ASSERT_FALSE(first.ended_within(500ms));
  Started second(probe());
  ASSERT_TRUE(second.ok());
  const auto second_status = second.ended_within(kWait);
  ASSERT_TRUE(second_status);
  EXPECT_EQ(*second_status, 0u);
  HWND window = wait_for_window(first.id(), kWindowClass);
  ASSERT_NE(window, nullptr) << "the waiting copy opened no window";
  EXPECT_EQ(text_of(window), L"Quillbeat");
  HWND message = wait_for_window(first.id(), L"#32770");
  ASSERT_NE(message, nullptr);
  ::PostMessageW(message, WM_COMMAND, IDOK, 0);
  const auto first_status = first.ended_within(kWait);
  ASSERT_TRUE(first_status);
  EXPECT_NE(*first_status, 0u);
  EXPECT_EQ(running(probe()), 0);
}

}  // namespace
}  // namespace quillbeat
