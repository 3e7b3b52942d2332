// The job pool: no thread before the first job, one more worker only while every started one is busy,
// never more than its size, every queued job run, and the workers joined at the end.
#include "lib/commands/job_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace quillbeat {
namespace {

// The live threads of this process, as the kernel counts them. A thread that has been joined can stay
// listed for a moment while the kernel reaps it (state Z or X), more so on a busy machine; it is not
// counted.
std::ptrdiff_t process_threads() {
  std::ptrdiff_t live = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) continue;  // gone meanwhile
    const char state = line[name_end + 2];
    if (state != 'Z' && state != 'X') ++live;
  }
  return live;
}

// Whether the process comes to have `count` live threads within ten seconds: a thread that ended a
// moment ago may still be on its way out.
bool threads_become(std::ptrdiff_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (process_threads() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Jobs that each wait until the test opens the gate.
class Gate {
 public:
  std::function<void()> job() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++running_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      --running_;
      ++finished_;
      changed_.notify_all();
    };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // True once `running` jobs are inside the gate and `finished` have left it.
  bool wait_for(int running, int finished) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return running_ == running && finished_ == finished; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int running_ = 0;
  int finished_ = 0;
};

TEST(JobPool, StartsWorkersOnlyAsJobsNeedThemAndNeverMoreThanItsSize) {
  // A thread started and joined first, so a helper thread that a runtime (ThreadSanitizer's, for one)
  // starts alongside the process's first thread is already counted.
  std::thread([] {}).join();
  const auto before = process_threads();
  Gate gate;
  {
    JobPool pool(3);
    EXPECT_EQ(process_threads(), before) << "no worker before the first job";

    const struct {
      int jobs_submitted;
      int running;
      std::ptrdiff_t threads;
    } steps[] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {5, 3, 3}};
    int submitted = 0;
    for (const auto& [jobs_submitted, running, threads] : steps) {
      for (; submitted < jobs_submitted; ++submitted) pool.submit(gate.job());
      ASSERT_TRUE(gate.wait_for(running, 0)) << jobs_submitted << " jobs";
      EXPECT_TRUE(threads_become(before + threads)) << jobs_submitted << " jobs: " << process_threads() - before;
    }
    gate.open();
    ASSERT_TRUE(gate.wait_for(0, 5)) << "the two queued jobs ran once workers were free";
  }
  EXPECT_TRUE(threads_become(before)) << "the workers are joined: " << process_threads() - before << " left";
}

}  // namespace
}  // namespace quillbeat
