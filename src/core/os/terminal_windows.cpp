#include "core/os/terminal.h"

#include "core/os/wide_text.h"

// windows.h first: the others need its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <string_view>

namespace quillbeat::os {

std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (words == nullptr) return arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(narrow(words[i]));
  ::LocalFree(words);
  return arguments;
}

void use_utf8_streams() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

namespace {

// The console calls its handler on a thread of its own for each event.
std::function<void(int)>& interrupt_sink() {
  static std::function<void(int)> sink;
  return sink;
}
std::atomic<int> interrupts{0};

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  interrupt_sink()(interrupts.fetch_add(1) + 1);
  return TRUE;
}

}  // namespace

void watch_interrupts(std::function<void(int count)> on_interrupt) {
  interrupt_sink() = std::move(on_interrupt);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace quillbeat::os
