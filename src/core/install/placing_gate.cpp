#include "core/install/placing_gate.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quillbeat {
namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t placing = 0;
  bool ending = false;
};

// Never destroyed: a job thread may still wait on it while the process ends.
Gate& gate() {
  static Gate* const the_gate = new Gate;
  return *the_gate;
}

}  // namespace

PlacingTurn::PlacingTurn() {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  g.changed.wait(lock, [&g] { return !g.ending; });
  ++g.placing;
}

PlacingTurn::~PlacingTurn() {
  Gate& g = gate();
  {
    std::lock_guard lock(g.mutex);
    --g.placing;
  }
  g.changed.notify_all();
}

void finish_placing_before_exit() {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  g.ending = true;
  g.changed.wait(lock, [&g] { return g.placing == 0; });
}

}  // namespace quillbeat
