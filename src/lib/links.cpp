#include "lib/links.h"

#include "core/build_config.h"
#include "core/signed_envelope.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include "core/os/spawn_posix.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>
#endif

namespace quillbeat {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool host_is_site(std::string_view host, std::string_view site) {
  if (host == site) return true;
  return host.size() > site.size() && host.ends_with(site) && host[host.size() - site.size() - 1] == '.';
}

#ifdef _WIN32

std::expected<void, std::string> start_opener(std::string_view address) {
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, address.data(),
                                         static_cast<int>(address.size()), nullptr, 0);
  if (size <= 0) return std::unexpected(std::system_category().message(static_cast<int>(::GetLastError())));
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, address.data(), static_cast<int>(address.size()), wide.data(),
                        size);
  // A checked address holds no space or backslash; a quotation mark inside it is escaped.
  std::wstring command_line = L"explorer \"";
  for (wchar_t c : wide) {
    if (c == L'"') command_line += L'\\';
    command_line += c;
  }
  command_line += L'"';
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return std::unexpected(std::system_category().message(static_cast<int>(::GetLastError())));
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

#else

std::expected<void, std::string> start_opener(std::string_view address) {
  const std::string program = "xdg-open";
  const auto started = os::start_program(program, {program, std::string(address)}, os::ProgramLookup::kSearchPath, {});
  if (!started) return std::unexpected(started.error().message());
  const pid_t child = *started;

  // Nobody waits for the opener, but its exit status is collected so it does not linger as a zombie.
  // Only when no thread can be started is it waited for here, which is still better than a zombie.
  const auto reap = [child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    reap();
  }
  return {};
}

#endif

}  // namespace

std::expected<void, std::string> check_site_address(std::string_view address, std::span<const std::string_view> sites) {
  // A NUL byte cannot travel in a program argument: the opener would receive a shorter address than
  // the one whose host was checked.
  if (!check_plain_https(address) || address.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(kNotPlainAddressMessage));
  }
  std::string host(address_host(address));
  for (char& c : host) c = ascii_lower(c);
  for (std::string_view site : sites) {
    if (host_is_site(host, site)) return {};
  }
  return std::unexpected(std::string(kNotOurSiteMessage));
}

std::expected<void, std::string> check_site_address(std::string_view address) {
  return check_site_address(address, build::kSites);
}

std::expected<void, std::string> open_link(std::string_view address) {
  if (auto checked = check_site_address(address); !checked) return checked;
  return start_opener(address);
}

}  // namespace quillbeat
