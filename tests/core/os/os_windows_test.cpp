// The Windows forms of the platform layer, under Wine: what only Windows promises, beside the shared
// contract test (tests/core/os/os_contract_test.cpp). The person's folders from APPDATA, the settings
// store there, the Run value of the start-at-login entry read back from the registry, the address
// opener "explorer", the command-line rule read back by the C runtime, and run_and_collect returning
// once the program has ended.
#include "core/build_config.h"
#include "core/os/command_line.h"
#include "core/os/os.h"
#include "core/os/replacement_file.h"
#include "lib/commands/settings_store.h"
#include "support/command_line_cases.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

// windows.h first: the others need its types.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kLimit = 2min;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

fs::path fixture(std::string_view name) {
  return os::this_program()->parent_path() / "fixtures" / (std::string(name) + ".exe");
}

// One environment variable set (or removed) for a scope, through the C runtime's wide copy of the
// environment, which both the platform layer and started programs read.
class ScopedVariable {
 public:
  ScopedVariable(std::wstring name, const std::optional<fs::path>& value) : name_(std::move(name)) {
    if (const wchar_t* old = ::_wgetenv(name_.c_str())) saved_ = old;
    put(value ? std::optional<std::wstring>(value->wstring()) : std::nullopt);
  }
  ~ScopedVariable() { put(saved_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void put(const std::optional<std::wstring>& value) {
    const std::wstring assignment = name_ + L"=" + value.value_or(L"");
    ::_wputenv(assignment.c_str());
    ::SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
  }
  std::wstring name_;
  std::optional<std::wstring> saved_;
};

TEST(WindowsFolders, DataAndConfigComeFromAppData) {
  const TempDir temp;
  const fs::path appdata = temp.path() / u8"\u0141ukasz" / "AppData" / "Roaming";
  {
    const ScopedVariable variable(L"APPDATA", appdata);
    EXPECT_EQ(os::data_directory(), appdata / build::kProgramIdentifier);
    EXPECT_EQ(os::config_directory(), appdata);
  }
  // Without a drive or a share a path is relative to the current drive or folder: the person's, not ours.
  for (const std::optional<fs::path>& unusable :
       {std::optional<fs::path>(), std::optional<fs::path>("relative\\x"), std::optional<fs::path>("\\Users\\x"),
        std::optional<fs::path>("C:relative"), std::optional<fs::path>("")}) {
    const ScopedVariable variable(L"APPDATA", unusable);
    EXPECT_EQ(os::data_directory(), fs::path("."));
    EXPECT_EQ(os::config_directory(), std::nullopt);
  }
}

TEST(WindowsSettingsStore, SettingsLiveUnderAppDataAsOnLinux) {
  const TempDir temp;
  const ScopedVariable variable(L"APPDATA", temp.path() / u8"\u0141ukasz");
  const fs::path folder = os::data_directory();
  EXPECT_EQ(load_settings(folder), Settings{}) << "no file yet: the defaults";
  Settings changed;
  changed.start_at_login = true;
  ASSERT_TRUE(store_settings(folder, changed));
  EXPECT_EQ(read_file(temp.path() / u8"\u0141ukasz" / build::kProgramIdentifier / "settings.json"),
            settings_file_text(changed));
  EXPECT_EQ(load_settings(folder), changed);
}

// The Run value as the registry holds it, as UTF-8; nothing when it is not there.
std::optional<std::string> run_value() {
  std::vector<wchar_t> buffer(4096);
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  DWORD type = 0;
  const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                        L"Quillbeat", RRF_RT_REG_SZ, &type, buffer.data(), &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  const std::wstring text(buffer.data());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), length, nullptr,
                        nullptr);
  return converted;
}

TEST(WindowsStartAtLogin, TheRunValueStartsTheLoginRunOfTheProgramAndGoesWhenOff) {
  const fs::path program = fs::path(u8"C:\\Program Files\\Quill beat \u0141\u00f3d\u017a\\quillbeat.exe");
  const std::string expected =
      "\"" + std::string(reinterpret_cast<const char*>(program.u8string().c_str())) + "\" \"--at-login\"";
  ASSERT_TRUE(os::set_start_at_login(os::StartAtLogin::kOff, {}));
  EXPECT_EQ(run_value(), std::nullopt);
  ASSERT_TRUE(os::set_start_at_login(os::StartAtLogin::kOn, program));
  EXPECT_EQ(run_value(), expected);
  ASSERT_TRUE(os::set_start_at_login(os::StartAtLogin::kOn, program)) << "on again replaces the value";
  EXPECT_EQ(run_value(), expected);
  ASSERT_TRUE(os::set_start_at_login(os::StartAtLogin::kOff, {}));
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_TRUE(os::set_start_at_login(os::StartAtLogin::kOff, {})) << "off needs nothing to remove";
}

TEST(WindowsLinks, TheOpenerIsExplorerAndGetsTheAddressByteForByte) {
  EXPECT_EQ(os::address_opener(), "explorer");
  const TempDir temp;
  const fs::path record = temp.path() / "record";
  const ScopedVariable path(L"PATH", fixture("explorer").parent_path());
  const ScopedVariable record_variable(L"QUILLBEAT_OPENER_RECORD", record);
  const std::string address = "https://vantor.app/download?a=1&b=%22two%20words%22#p\xC3\xA9";
  // What open_link does once the address has passed its checks (links.cpp is not built here: the checks
  // share code with the signature reader, which needs libcrypto).
  ASSERT_TRUE(os::start_and_let_go(std::string(os::address_opener()), {address}));
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_file(record), address + std::string(1, '\0'));
}

TEST(WindowsCommandLine, TheCRuntimeReadsEveryWordBack) {
  std::vector<std::string> arguments{"args"};
  std::string expected;
  for (const auto& c : testing::command_line_cases()) {
    arguments.push_back(c.word);
    expected += c.word + "\n";
  }
  const auto ran = os::run_and_collect(fixture("chatty_program"), arguments, 1 << 16, 1 << 16, kLimit);
  ASSERT_TRUE(ran) << ran.error().detail;
  EXPECT_EQ(ran->output, expected);
  for (const auto& c : testing::command_line_cases()) {
    SCOPED_TRACE(c.word);
    const auto alone = os::run_and_collect(fixture("chatty_program"), {"args", c.word}, 1 << 16, 1 << 16, kLimit);
    ASSERT_TRUE(alone) << alone.error().detail;
    EXPECT_EQ(alone->output, c.word + "\n");
  }
}

TEST(WindowsRunAndCollect, ReturnsOnceTheProgramHasEnded) {
  // The output pipes' write ends must be held by the program alone: a copy kept here would keep the
  // reader waiting for an end of file that never comes.
  // The call runs on a thread of its own, left behind if it hangs, so the test fails instead of hanging.
  auto task = std::make_shared<std::packaged_task<std::expected<os::ProgramOutput, os::ProgramFailure>()>>([] {
    return os::run_and_collect(fixture("chatty_program"), {"exit", "0"}, 100, 100, kLimit);
  });
  auto ran = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  ASSERT_EQ(ran.wait_for(20s), std::future_status::ready) << "run_and_collect never returned";
  const auto result = ran.get();
  ASSERT_TRUE(result) << result.error().detail;
  EXPECT_EQ(result->output, "leaving");
}

TEST(WindowsLocks, AnotherProcessHoldingTheLockKeepsUsWaiting) {
  const TempDir temp;
  const fs::path lock = temp.path() / "vantor.lock";
  const fs::path held = temp.path() / "held";
  ASSERT_TRUE(os::start_and_let_go(fixture("chatty_program").string(), {"hold", lock.string(), held.string()}));
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(held) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(held));
  auto waiting = std::async(std::launch::async, [&] { return os::lock_file(lock).has_value(); });
  EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout) << "another process holds it";
  EXPECT_EQ(waiting.wait_for(20s), std::future_status::ready) << "the lock goes with the process";
  EXPECT_TRUE(waiting.get());
}

// The SIDs the access list of `path` allows, as text, or "unprotected" when it inherits from its folder.
// Windows keeps the list the program set; Wine keeps it too (in the file's extended attributes) but
// maps no mode bits from it, so the list, not the mode, is what is checked.
std::vector<std::string> allowed_sids(const fs::path& path) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
    return {"unreadable"};
  }
  std::vector<std::string> sids;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  if ((control & SE_DACL_PROTECTED) == 0) sids.emplace_back("unprotected");
  for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* entry = nullptr;
    if (!::GetAce(list, i, reinterpret_cast<void**>(&entry))) continue;
    if (entry->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
      sids.emplace_back("not an allowing entry");
      continue;
    }
    wchar_t* text = nullptr;
    ::ConvertSidToStringSidW(&entry->SidStart, &text);
    sids.emplace_back(text != nullptr ? fs::path(text).string() : "?");
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  std::ranges::sort(sids);
  return sids;
}

// Windows keeps the protected list the program sets: the owner's rights (S-1-3-4) and the system
// (S-1-5-18), nothing inherited. Wine 8 keeps only the system's entry and drops the protection and the
// owner's-rights entry (it reads back "D:(A;OICI;FA;;;SY)"), so here the check is what both keep: no
// one but those two is ever allowed in.
void expect_owner_and_system_only(const fs::path& path) {
  const std::vector<std::string> sids = allowed_sids(path);
  EXPECT_TRUE(std::ranges::find(sids, "S-1-5-18") != sids.end()) << path;
  for (const std::string& sid : sids) {
    EXPECT_TRUE(sid == "S-1-3-4" || sid == "S-1-5-18" || sid == "unprotected") << path << ": " << sid;
  }
}

TEST(WindowsPrivateFiles, OnlyTheOwnerAndTheSystemMayEnter) {
  const TempDir temp;
  ASSERT_TRUE(os::create_private_directory(temp.path() / "installing"));
  expect_owner_and_system_only(temp.path() / "installing");
  const auto unique = os::create_unique_private_directory(temp.path(), "download-");
  ASSERT_TRUE(unique);
  expect_owner_and_system_only(*unique);
  {
    auto file = os::create_exclusive_file(temp.path() / "package.msi");
    ASSERT_TRUE(file);
  }
  expect_owner_and_system_only(temp.path() / "package.msi");
}

// Whether the process numbered `process` has ended (or is gone) within `wait`.
bool process_ends(DWORD process, std::chrono::milliseconds wait) {
  const HANDLE handle = ::OpenProcess(SYNCHRONIZE, FALSE, process);
  if (handle == nullptr) return true;
  const bool ended = ::WaitForSingleObject(handle, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
  ::CloseHandle(handle);
  return ended;
}

// A program that leaves behind one it started, holding the pipes: the time limit holds to the end,
// and the whole tree is ended with it, whether the program itself has ended or not.
TEST(WindowsRunAndCollect, TheTimeLimitEndsTheWholeTreeEvenOnceTheProgramHasEnded) {
  for (const std::string then : {"exit", "hang"}) {
    SCOPED_TRACE(then);
    const TempDir temp;
    const fs::path record = temp.path() / "grandchild";
    auto task =
        std::make_shared<std::packaged_task<std::expected<os::ProgramOutput, os::ProgramFailure>()>>([&record, then] {
          return os::run_and_collect(fixture("chatty_program"), {"spawn", record.string(), then}, 100, 100, 1s);
        });
    auto ran = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    const bool returned = ran.wait_for(30s) == std::future_status::ready;
    ASSERT_TRUE(fs::exists(record));
    const auto grandchild = static_cast<DWORD>(std::stoul(read_file(record)));
    const bool grandchild_ended = process_ends(grandchild, 10s);
    if (!grandchild_ended) {
      const HANDLE handle = ::OpenProcess(PROCESS_TERMINATE, FALSE, grandchild);
      ::TerminateProcess(handle, 1);
      ::CloseHandle(handle);
    }
    EXPECT_TRUE(grandchild_ended) << "the program it started was left running";
    ASSERT_TRUE(returned) << "run_and_collect kept waiting past its time limit";
    const auto result = ran.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, os::ProgramStage::kTimeLimit);
  }
}

// The copied files of a bundle may be read-only; flushing them needs no right to write them.
TEST(WindowsFlush, AReadOnlyFileIsFlushed) {
  const TempDir temp;
  const fs::path file = temp.path() / "read-only";
  write_file(file, "bytes");
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  const auto flushed = os::flush_to_disk(file);
  EXPECT_TRUE(flushed) << flushed.error();
  EXPECT_EQ(::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, DWORD{FILE_ATTRIBUTE_READONLY})
      << "the file stays read-only";
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// An indexer or a virus scanner that holds settings.json open for a moment, sharing neither writing
// nor deleting, delays the replacement instead of failing it.
TEST(WindowsReplacement, AReaderHoldingTheFileForAMomentDelaysTheReplacement) {
  const TempDir temp;
  const fs::path target = temp.path() / "settings.json";
  write_file(target, "old");
  HANDLE reader = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::thread release([reader] {
    std::this_thread::sleep_for(300ms);
    ::CloseHandle(reader);
  });
  const auto replaced = os::replace_file(target, "new");
  release.join();
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_file(target), "new");
}

// Windows has no one-step exchange of two folders, so exchange_paths takes three renames. An entry
// set aside by an exchanger that was killed between them goes back to its name at the next exchange
// of it, and nothing left aside ever stands in the way of another exchange.
TEST(WindowsExchange, AKilledExchangeIsMendedAndLeftoversBlockNothing) {
  const TempDir temp;
  const fs::path first = temp.path() / ".A.app.new";
  const fs::path second = temp.path() / "A.app";
  write_file(first / "new", "new");
  write_file(second / "old", "old");
  write_file(temp.path() / "A.app.exchange" / "stale", "stale");
  // The number of a process that has ended: the exchanger killed after its first rename.
  const auto ended = os::run_and_collect(fixture("chatty_program"), {"pid"}, 100, 100, kLimit);
  ASSERT_TRUE(ended) << ended.error().detail;
  const fs::path aside = os::exchange_aside_path(second, std::stoul(ended->output), 0);
  fs::rename(second, aside);

  const auto exchanged = os::exchange_paths(first, second);
  ASSERT_TRUE(exchanged) << exchanged.error();
  EXPECT_EQ(read_file(second / "new"), "new");
  EXPECT_EQ(read_file(first / "old"), "old");
  EXPECT_FALSE(fs::exists(aside));
  EXPECT_EQ(read_file(temp.path() / "A.app.exchange" / "stale"), "stale") << "what is not ours stays";

  ASSERT_TRUE(os::exchange_paths(first, second));
  EXPECT_EQ(read_file(second / "old"), "old");
  EXPECT_EQ(read_file(first / "new"), "new");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp.path())) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{".A.app.new", "A.app", "A.app.exchange"})) << "nothing else left aside";
}

TEST(WindowsReplacement, TheFilesOfAWriterThatStillRunsStay) {
  const TempDir temp;
  const std::string mine = ".settings.json." + std::to_string(::GetCurrentProcessId()) + ".0.tmp";
  write_file(temp.path() / mine, "partial");
  os::remove_abandoned_replacements(temp.path() / "settings.json");
  EXPECT_TRUE(fs::exists(temp.path() / mine));
}

}  // namespace
}  // namespace quillbeat
