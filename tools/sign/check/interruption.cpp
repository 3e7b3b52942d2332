#include "interruption.h"

#include "core/os/os.h"

#include <pthread.h>
#include <unistd.h>

#include <ctime>
#include <system_error>

namespace quillbeat::sign {
namespace {

// The signal's own default action, taken in this thread: the process ends by it.
[[noreturn]] void end_by(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t one;
  ::sigemptyset(&one);
  ::sigaddset(&one, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // only if the signal did not end the process after all
}

}  // namespace

Interruption::Interruption() {
  ::sigemptyset(&signals_);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&signals_, signal);
  ::pthread_sigmask(SIG_BLOCK, &signals_, &before_);
  waiter_ = std::jthread([this] { wait(); });
}

Interruption::~Interruption() {
  stopping_ = true;
  waiter_.join();
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

std::expected<std::filesystem::path, std::string> Interruption::make_folder(const std::filesystem::path& parent,
                                                                            std::string_view prefix) {
  const std::lock_guard lock(folder_mutex_);
  auto made = os::create_unique_private_directory(parent, prefix);
  if (made) folder_ = *made;
  return made;
}

void Interruption::end() const { end_by(signal_); }

// Looks for a signal ten times a second, so that the destructor's request to stop is seen soon.
void Interruption::wait() {
  constexpr timespec kLook{.tv_sec = 0, .tv_nsec = 100'000'000};
  while (!stopping_) {
    const int signal = ::sigtimedwait(&signals_, nullptr, &kLook);
    if (signal < 0) continue;  // the time was up (EAGAIN) or another signal came (EINTR)
    if (holding_ && signal_ == 0) {
      signal_ = signal;
      continue;
    }
    // The folder lock stays taken, so no folder is made after this one is gone. Downloads still
    // running may make a package folder inside while it is removed; a few passes remove that too.
    folder_mutex_.lock();
    for (int pass = 0; pass < 10 && !folder_.empty(); ++pass) {
      std::error_code error;
      std::filesystem::remove_all(folder_, error);
      if (!error && !std::filesystem::exists(folder_, error)) break;
    }
    end_by(signal);
  }
}

}  // namespace quillbeat::sign
