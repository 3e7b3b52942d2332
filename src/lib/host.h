// The web-view host: one window showing the page files, page calls delivered to the command handler,
// and events sent to the page. Everything platform-specific lives behind this; the WebKitGTK host is
// one implementation (host_gtk.cpp).
#pragma once

#include "core/json.h"

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {

// One page file as packed at build time.
struct PageFile {
  std::string_view path;          // "/index.html"
  std::string_view content_type;  // "text/html; charset=utf-8"
  std::string_view brotli;        // the file's bytes, Brotli-compressed
};

struct WindowConfig {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string entry;  // "/index.html"
  std::string content_security_policy;
  std::map<std::string, PageFile, std::less<>> files;  // by path
  std::vector<std::string_view> icons;                 // the window icon as PNG, one per size drawn
};

// An answer to one page call: the result, or one message for the page's rejection.
using CallReply = std::function<void(std::expected<OrderedJson, std::string>)>;

// What the host offers the command handler. Both calls are safe from any thread.
class HostChannel {
 public:
  virtual ~HostChannel() = default;
  // Runs `task` on the main thread soon.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Sends an event to the page; delivered on the main thread. Sending after the window closed is a no-op.
  virtual void emit(std::string event, OrderedJson payload) = 0;
};

// Delivers one page call on the main thread; the reply may be called later on the main thread.
using CallHandler = std::function<void(const std::string& command, const Json& args, CallReply reply)>;

// Opens the window and runs the event loop until it closes. `make_handler` is called once with the
// host's channel before the page loads. Gives the host's description of a failure.
[[nodiscard]] std::expected<void, std::string> run_host(const WindowConfig& config,
                                                        const std::function<CallHandler(HostChannel&)>& make_handler);

}  // namespace quillbeat
