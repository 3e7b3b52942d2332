/*
 * Adds up received bytes and finished packages under one lock, and shows them as a line redrawn in
 * place or as one line per finished package. The choice is made once, at construction. end()
 * belongs after the last report, since a later redraw would start on a fresh line.
 */
#include "progress.h"

#include <unistd.h>

#include <iostream>

namespace quillbeat::sign {

Progress::Progress(std::size_t packages, std::uint64_t bytes)
    : packages_(packages), bytes_(bytes), terminal_(::isatty(STDERR_FILENO) == 1) {}

void Progress::received(std::uint64_t more) {
  const std::lock_guard lock(mutex_);
  // Added before the interval test, so a skipped redraw loses no bytes.
  done_bytes_ += more;
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - drawn_ < kRedrawInterval) return;
  drawn_ = now;
  draw();
}

void Progress::finished(const CheckRow& row) {
  const std::lock_guard lock(mutex_);
  ++done_packages_;
  if (terminal_) {
    draw();
    return;
  }
  std::cerr << "quillbeat-sign: " << done_packages_ << " of " << packages_ << " " << (row.failure ? "FAIL" : "ok")
            << " " << row.id << " " << row.platform << " " << row.architecture << " " << row.filename << '\n';
}

void Progress::end() {
  if (terminal_ && packages_ > 0) std::cerr << '\n';
}

// Called with mutex_ held. The carriage return overwrites the old line without erasing it, which
// is enough because the counts only grow and the line never gets shorter.
void Progress::draw() {
  std::cerr << "\rquillbeat-sign: checked " << done_packages_ << " of " << counted(packages_, "package", "packages")
            << ", " << with_thousands(done_bytes_ >> 20) << " of " << with_thousands(bytes_ >> 20) << " MiB"
            << std::flush;
}

}  // namespace quillbeat::sign
