// The release check's progress on standard error: one line per package when it is not a terminal,
// else one line kept up to date, redrawn for received bytes at most every 100 ms (they are told from
// the fetcher's transfer thread, chunk by chunk). Safe from many threads.
#pragma once

#include "release_check.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quillbeat::sign {

class Progress {
 public:
  Progress(std::size_t packages, std::uint64_t bytes);

  void received(std::uint64_t more);
  void finished(const CheckRow& row);
  // Ends the terminal's line.
  void end();

 private:
  void draw();

  std::mutex mutex_;
  std::size_t packages_;
  std::uint64_t bytes_;
  bool terminal_;
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  std::size_t done_packages_ = 0;
  std::uint64_t done_bytes_ = 0;
  std::chrono::steady_clock::time_point drawn_;
};

}  // namespace quillbeat::sign
