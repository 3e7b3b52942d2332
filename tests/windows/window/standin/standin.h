// The test side of the stand-in WebView2Loader.dll (standin.cpp): the runtime that cannot run here
// replaced by one that behaves as it does where the host relies on it (see each function) and records
// what the host asks of it, and lets a test plan its failures and play the page. The test's calls
// run on the web view's thread (the thread that made the environment, the host's window thread) and
// wait for it there; they are safe from any thread once the host has made its environment.
#pragma once

#include <windows.h>
// Windows first.
#include <WebView2.h>

#include <optional>
#include <string>
#include <vector>

namespace standin {

// Before each host: every plan and record forgotten.
void reset();
// The results the next environment (controller) creations complete with, in order; S_OK after.
void plan_environments(std::vector<HRESULT> results);
void plan_controllers(std::vector<HRESULT> results);
// The next controller creation never completes.
void withhold_controller();
// The named method of the web view, its controller or its settings fails with E_FAIL from now on.
void fail_method(const std::string& method);
// The next `count` responses the host asks the environment for fail with E_OUTOFMEMORY.
void fail_responses(int count);

// What the host set on the web view's settings (-1 where it set nothing).
struct Settings {
  int dev_tools = -1;
  int context_menus = -1;
  int status_bar = -1;
  int zoom_control = -1;
  int accelerator_keys = -1;
  int web_messages = -1;
  int script_dialogs = -1;
  int host_objects = -1;
  int pinch_zoom = -1;
  int swipe_navigation = -1;
};

// What the host asked of the controller (the last one made).
struct Controller {
  std::vector<RECT> bounds;
  std::vector<bool> visible;
  int focus = 0;  // MoveFocus calls
  int moves = 0;  // NotifyParentWindowPositionChanged calls
  int external_drop = -1;
  int closes = 0;
  int closes_while_shown = 0;  // of those, while the parent window was still shown (not being destroyed)
};

struct Filter {
  std::string uri;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
};

// One document the web view loaded: its address, the scripts that ran before the page's own, and the
// status the host answered it with (0 when it went to the network).
struct Document {
  std::string uri;
  std::vector<std::string> scripts;
  int status = 0;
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

// True while a page has loaded (its navigation completed) in a web view that is open and whose page
// process runs.
bool ready();
DWORD view_thread();
int environments();
int controllers();
Settings settings();
Controller controller();
std::vector<Filter> filters();
std::vector<std::string> scripts();
std::vector<std::string> navigated();
std::vector<Document> documents();
int reloads();
// The user-data folder the host gave the environment.
std::string user_data_folder();
// Requests no filter of the host's covered, which the runtime sends to the network.
std::vector<std::string> network();
// What the runtime refuses or does not support: a call from another thread (RPC_E_WRONG_THREAD), a
// call after Close (ERROR_INVALID_STATE), closing, reloading or making a web view inside a
// ProcessFailed handler.
std::vector<std::string> broken();

// The page asks for `uri` in `context`: the host's response, or nothing when it gave none or when no
// filter covers the request (then it went to the network).
std::optional<Response> request(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
// The page (or a frame of it) starts to go to `uri`: whether the host cancelled it.
bool navigation_cancelled(const std::string& uri, bool frame);
// The page asks for a new window at `uri`: whether the host handled it (and so refused it, giving
// no window), and whether it gave a window of its own.
bool new_window_handled(const std::string& uri);
// A download starts: whether the host cancelled it.
bool download_cancelled(const std::string& uri);
// The page asks for a permission of `kind`: the state the host answered.
COREWEBVIEW2_PERMISSION_STATE permission(COREWEBVIEW2_PERMISSION_KIND kind);
// The page at `source` posts the string `text` through window.chrome.webview.postMessage.
void page_posts(const std::string& source, const std::string& text);
// The page at `source` posts a value that is not a string (JSON `json`): TryGetWebMessageAsString
// fails for it with E_INVALIDARG, as the runtime's does.
void page_posts_value(const std::string& source, const std::string& json);
// One of the web view's processes fails. The browser's: the web view and its controller are closed.
// The page's: the page is gone until it is reloaded.
void process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
// What the host posted to the page, in order.
std::vector<Posted> posted();

}  // namespace standin
