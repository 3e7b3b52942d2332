// The test side of the stand-in WebView2Loader.dll (standin.cpp): a web view that cannot run here
// replaced by one that records what the host asks of it and lets a test play the page. Every call
// runs on the web view's own thread (the thread that asked for the controller, the host's window
// thread) and waits for it there; safe from any thread once ready() is true.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace standin {

// What the host set on the web view's settings (-1 where it set nothing).
struct Settings {
  int dev_tools = -1;
  int context_menus = -1;
  int status_bar = -1;
  int zoom_control = -1;
  int accelerator_keys = -1;
  int web_messages = -1;
};

// The host's answer to one resource request, read back from the response it made.
struct Response {
  int status = 0;
  std::string reason;
  std::string headers;
  std::string body;
};

// One message the host posted to the page, and the thread it posted it on.
struct Posted {
  std::string json;
  DWORD thread = 0;
};

// True once the host has made its controller and asked for a page.
bool ready();
DWORD view_thread();
Settings settings();
// The resource filters the host added, the scripts it added and the addresses it navigated to.
std::vector<std::string> filters();
std::vector<std::string> scripts();
std::vector<std::string> navigated();
// The user-data folder the host gave the environment.
std::string user_data_folder();
// The page asks for `uri`: the host's response, or nothing when it gave none.
std::optional<Response> request(const std::string& uri);
// The page (or a frame of it) starts to go to `uri`: whether the host cancelled it.
bool navigation_cancelled(const std::string& uri, bool frame);
// The page asks for a new window at `uri`: whether the host handled it (and so refused it, giving
// no window), and whether it gave a window of its own.
bool new_window_handled(const std::string& uri);
// A download starts: whether the host cancelled it.
bool download_cancelled(const std::string& uri);
// The page at `source` posts the string `text` through window.chrome.webview.postMessage.
void page_posts(const std::string& source, const std::string& text);
// What the host posted to the page, in order.
std::vector<Posted> posted();

}  // namespace standin
