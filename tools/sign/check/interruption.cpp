#include "interruption.h"

#include <pthread.h>
#include <unistd.h>

#include <ctime>

namespace quillbeat::sign {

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

// Looks for a signal ten times a second, so that the destructor's request to stop is seen soon.
void Interruption::wait() {
  constexpr timespec kLook{.tv_sec = 0, .tv_nsec = 100'000'000};
  while (!stopping_) {
    const int signal = ::sigtimedwait(&signals_, nullptr, &kLook);
    if (signal < 0) continue;  // the time was up (EAGAIN) or another signal came (EINTR)
    if (!holding_ || signal_ != 0) ::_exit(128 + signal);
    signal_ = signal;
  }
}

}  // namespace quillbeat::sign
