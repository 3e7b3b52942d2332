// The web-view host: one window showing the page files, page calls delivered to the command handler,
// and events sent to the page; the program kept to one copy per person; and the login run's notice
// shown as a desktop notification. Everything platform-specific lives behind this; the WebKitGTK host
// (host_gtk.cpp) and the WebView2 host (host_webview2.cpp) are its implementations, beside this. What
// is the same for every host is in bridge.h (the bridge's texts), page_server.h (the page files'
// answers, the navigation rule) and shared_host.h (a call answered once, the event channel, the
// windows' shared parts, the login run's thread). run_host is called once, on the thread that becomes
// the main thread.
#pragma once

#include "core/build_config.h"
#include "core/text/json.h"
#include "lib/host/host_channel.h"
#include "lib/host/launch_mode.h"
#include "lib/host/notice.h"
#include "lib/host/page_server.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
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

// What the host needs to run the program.
struct HostStart {
  LaunchMode mode = LaunchMode::kWindow;
  // Gives the window's configuration, or why it cannot; asked on the main thread the first time a
  // window opens (never, in a login run that nobody answers).
  std::function<std::expected<WindowConfig, std::string>()> window_config;
  // Called once with the host's channel, before the first page loads.
  std::function<CallHandler(HostChannel&)> make_handler;
  // kAtLogin: the login run, on a thread of its own; its notice, if any, is shown as a desktop
  // notification that opens the window when chosen.
  std::function<std::optional<Notice>()> login_run;
  // kAtLogin: how long the program waits for the person to choose its notification before it ends.
  std::chrono::milliseconds linger{0};
  // How long the window waits for its web view to be made before it tells the person that it cannot
  // open (WebView2, whose creation may never complete on a broken install).
  std::chrono::milliseconds web_view_limit = std::chrono::seconds(60);
};

// The hosts' failures, run_host's description of why the window could not open or go on: whole
// sentences, what failed and then what to do, naming the program by the build's product name. The
// WebKitGTK host's:
inline constexpr std::string_view kDisplayUnavailable = QUILLBEAT_PRODUCT_NAME
    " could not open its window because the display cannot be opened. Start " QUILLBEAT_PRODUCT_NAME
    " from a "
    "desktop session.";
inline constexpr std::string_view kWebProcessCrashed = QUILLBEAT_PRODUCT_NAME
    " closed its window because its web view stopped working. Start " QUILLBEAT_PRODUCT_NAME " again.";
inline constexpr std::string_view kWebProcessOutOfMemory = QUILLBEAT_PRODUCT_NAME
    " closed its window because its web view ran out of memory. Close some other programs, then "
    "start " QUILLBEAT_PRODUCT_NAME " again.";

// The WebView2 host's, which it also shows in a message box (a windowed program has no standard error).
inline constexpr std::string_view kRuntimeMissing = QUILLBEAT_PRODUCT_NAME
    " needs the Microsoft Edge WebView2 Runtime to show its window, and this computer does not have "
    "it (or has a version that is too old). Get the Evergreen WebView2 Runtime free from Microsoft at "
    "https://developer.microsoft.com/microsoft-edge/webview2/ , install it, then start " QUILLBEAT_PRODUCT_NAME
    " again.";
inline constexpr std::string_view kRuntimeRemoved = QUILLBEAT_PRODUCT_NAME
    " could not open its window because the Microsoft Edge WebView2 Runtime was removed or changed "
    "while it started. Start " QUILLBEAT_PRODUCT_NAME
    " again; if this happens again, install the Evergreen WebView2 Runtime "
    "from https://developer.microsoft.com/microsoft-edge/webview2/ .";
inline constexpr std::string_view kWebViewDataUnusable = QUILLBEAT_PRODUCT_NAME
    " could not open its window because its web view cannot use its data folder (WebView2, in " QUILLBEAT_PRODUCT_NAME
    "'s folder under your local application data). Make sure the disk is not full and that you may "
    "write to that folder, then start " QUILLBEAT_PRODUCT_NAME " again.";
inline constexpr std::string_view kWebViewBusy = QUILLBEAT_PRODUCT_NAME
    " could not open its window because its web view is still in use by a copy of " QUILLBEAT_PRODUCT_NAME
    " that "
    "is closing. Wait a few seconds, then start " QUILLBEAT_PRODUCT_NAME " again.";
inline constexpr std::string_view kWebViewTimedOut = QUILLBEAT_PRODUCT_NAME
    " could not open its window because its web view did not start in time. Restart the computer, "
    "then start " QUILLBEAT_PRODUCT_NAME
    " again; if this happens again, install the Evergreen WebView2 Runtime from "
    "https://developer.microsoft.com/microsoft-edge/webview2/ .";
inline constexpr std::string_view kWebViewFailed = QUILLBEAT_PRODUCT_NAME
    " could not open its window because its web view failed to start. Start " QUILLBEAT_PRODUCT_NAME
    " again; if "
    "this happens again, install the Evergreen WebView2 Runtime from "
    "https://developer.microsoft.com/microsoft-edge/webview2/ .";
inline constexpr std::string_view kWebViewStopped = QUILLBEAT_PRODUCT_NAME
    " closed its window because its web view stopped working twice in a short time. Start " QUILLBEAT_PRODUCT_NAME
    " "
    "again; if this happens again, install the Evergreen WebView2 Runtime from "
    "https://developer.microsoft.com/microsoft-edge/webview2/ .";
inline constexpr std::string_view kWindowFailed = QUILLBEAT_PRODUCT_NAME
    " could not open its window. Restart the computer, then start " QUILLBEAT_PRODUCT_NAME " again.";

// A failure sentence followed by the system's code for what failed, which the person may quote when
// asking for help: "{sentence} Error code: 0x80070005."
[[nodiscard]] inline std::string with_error_code(std::string_view sentence, std::uint32_t code) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return std::string(sentence) + " Error code: " + text + ".";
}

// Runs the person's one copy of the program (one per person, known to the system by the build's
// program identifier), returning when it has nothing left to do.
//   kWindow: opens the window and runs until it is closed (and any login run has ended). When another
//     copy already runs, that copy brings its window forward (opening it if it had none) and this one
//     returns at once.
//   kAtLogin: shows no window and starts no web view: runs `login_run`, shows its notice and waits for
//     up to `linger` for it to be chosen. When another copy already runs, returns at once.
// Later starts of the program reach the running copy as above. Without a session bus every copy runs
// on its own. Gives the host's description of a failure (the display cannot be opened, the web
// process ended).
[[nodiscard]] std::expected<void, std::string> run_host(const HostStart& start);

}  // namespace quillbeat
