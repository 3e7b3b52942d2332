#include "core/os/terminal.h"

#include <csignal>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace quillbeat::os {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// The bytes already go out as they are.
void use_utf8_streams() {}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void watch_interrupts(std::function<void(int count)> on_interrupt) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Never joined: it waits for signals as long as the program runs.
  std::thread([signals, on_interrupt = std::move(on_interrupt)] {
    for (int count = 1;; ++count) {
      int signal = 0;
      if (::sigwait(&signals, &signal) != 0) return;
      on_interrupt(count);
    }
  }).detach();
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace quillbeat::os
