// What the command handler needs from whatever carries the page's calls: a way to answer one call, a
// way back to the main thread, and the event channel to the page. The window's host (host.h)
// offers it, and so does the terminal front end.
#pragma once

#include "core/text/json.h"

#include <expected>
#include <functional>
#include <string>

namespace quillbeat {

// An answer to one page call: the result, or one message for the page's rejection.
using CallReply = std::function<void(std::expected<OrderedJson, std::string>)>;

// Both calls are safe from any thread.
class HostChannel {
 public:
  virtual ~HostChannel() = default;
  // Runs `task` on the main thread soon.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Sends an event to the page; delivered on the main thread. Sending after the window closed is a no-op.
  virtual void emit(std::string event, OrderedJson payload) = 0;
};

}  // namespace quillbeat
