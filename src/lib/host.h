// The web-view host: one window showing the page files, page calls delivered to the command handler,
// and events sent to the page. Everything platform-specific lives behind this; the WebKitGTK host is
// one implementation (host/host_gtk.cpp). What is the same for every host (the bridge's texts, the
// page files' answers, the navigation rule) is in bridge.h and page_server.h.
#pragma once

#include "core/json.h"
#include "lib/host_channel.h"
#include "lib/page_server.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {

struct WindowConfig {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string entry;  // "/index.html"
  std::string content_security_policy;
  PageFiles files;                      // by path
  std::vector<std::string_view> icons;  // the window icon as PNG, one per size drawn
  std::string_view bridge_script;       // bridge.js, run before the page's own scripts
};

// Delivers one page call on the main thread; the reply may be called later on the main thread.
using CallHandler = std::function<void(const std::string& command, const Json& args, CallReply reply)>;

// Opens the window and runs the event loop until it closes. `make_handler` is called once with the
// host's channel before the page loads. Gives the host's description of a failure.
[[nodiscard]] std::expected<void, std::string> run_host(const WindowConfig& config,
                                                        const std::function<CallHandler(HostChannel&)>& make_handler);

}  // namespace quillbeat
