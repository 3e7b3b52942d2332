// The Windows forms of the operating-system services. Not built on this host: it is compiled only
// by a Windows build, and nothing here has been run.
#include "core/os/os.h"

#include <windows.h>

#include <string_view>
#include <system_error>

namespace quillbeat::os {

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
