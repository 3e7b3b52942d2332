// Asking a running install to stop one tool: the least a command shares with a job under way. The
// flag is set by whoever cancels (the window's thread, a terminal's signal watcher) and read by the
// install between its steps and as the download's bytes arrive; it is never cleared. A lock-free
// std::atomic<bool>, so setting it is safe from any thread and from a signal handler.
#pragma once

#include <atomic>

namespace quillbeat {

using CancelFlag = std::atomic<bool>;
static_assert(CancelFlag::is_always_lock_free);

// Whether `flag` is given and set; a tool without a flag cannot be cancelled.
[[nodiscard]] inline bool is_cancelled(const CancelFlag* flag) { return flag != nullptr && flag->load(); }

}  // namespace quillbeat
