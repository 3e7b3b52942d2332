// The host on Windows: a Win32 window holding a WebView2 web view. It carries what bridge.h and
// page_server.h decide: page files answered through WebResourceRequested for the page's origin (and
// every other address refused the same way), bridge.js added as a script that runs before the page's
// own, page calls through window.chrome.webview's messages and their answers and events posted back
// as the bridge's numbered messages, navigations decided by the page server's rule; what both hosts
// do the same way is shared_host.h's. Window and web
// view are touched only on the window's thread, which runs a single-threaded COM apartment. A hidden
// message window named by the program identifier makes the program one copy per person: a second
// start hands over to it and ends. A login run makes no window and no web view; its notice is a
// balloon in the notification area, which opens the window when chosen.
#include "core/build_config.h"
#include "core/os/wide_text.h"
#include "lib/host/bridge.h"
#include "lib/host/com.h"
#include "lib/host/host.h"
#include "lib/host/shared_host.h"

#include <windows.h>
// Windows first: the headers below lean on its types.
#include <WebView2.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillbeat {
namespace {

constexpr bool kAutomation = QUILLBEAT_AUTOMATION;
// Served only from inside the program: .localhost names never leave the computer.
constexpr std::string_view kOrigin = "https://quillbeat.localhost";
constexpr UINT kRunTask = WM_APP + 1;     // lParam: a std::function<void()>* to run and delete
constexpr UINT kShowWindow = WM_APP + 2;  // a later start asks for the window
constexpr UINT kTrayEvent = WM_APP + 3;   // the notification area's news about the balloon
constexpr UINT_PTR kLingerTimer = 1;      // of the message window
constexpr UINT_PTR kCreationTimer = 2;    // of the window, while its web view is being made
// Two failures of the web view's processes this close together are not recovered from.
constexpr auto kFailureSpell = std::chrono::seconds(60);
constexpr UINT kTrayIcon = 1;
constexpr WORD kIconResource = 1;  // the application icon in the program's resources
// How long a later start looks for the first copy's message window while that copy is starting.
constexpr int kHandOverTries = 50;
constexpr DWORD kHandOverPauseMs = 100;

using os::wide;

using EnvironmentCreated =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCreated =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ResourceRequested =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStarting =
    Handler<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
            ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested =
    Handler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using MessageReceived =
    Handler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
            ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using DownloadStarting =
    Handler<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
            ICoreWebView2DownloadStartingEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using PermissionRequested =
    Handler<ICoreWebView2PermissionRequestedEventHandler, IID_ICoreWebView2PermissionRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;

// The channel outlives the window: jobs still running when it closes may call it, and then their
// answers and events go nowhere. Tasks travel to the window's thread as messages of the message
// window, which lives as long as the host runs.
class WindowsChannel final : public ViewChannel {
 public:
  void post_to_main(std::function<void()> task) override {
    auto* posted = new std::function<void()>(std::move(task));
    if (::PostMessageW(target_.load(), kRunTask, 0, reinterpret_cast<LPARAM>(posted)) == FALSE) delete posted;
  }

  void set_target(HWND target) { target_.store(target); }
  // Window's thread only: events go to `view` until the next attach or detach.
  void attach_view(ICoreWebView2* view) {
    attach([view](std::string_view event, const OrderedJson& payload) {
      view->PostWebMessageAsJson(wide(event_message(event, payload)).c_str());
    });
  }

 private:
  std::atomic<HWND> target_{nullptr};
};

WindowsChannel& process_channel() {
  static WindowsChannel channel;
  return channel;
}

struct Host {
  explicit Host(const HostStart& start) : start(start) {}

  const HostStart& start;
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  HWND messages = nullptr;  // the hidden message window: tasks, later starts, the balloon
  HWND window = nullptr;
  int holds = 0;  // the window, a login run and its waiting balloon each keep the program running
  // Made when the first window opens, then kept for any later window.
  std::optional<SharedWindows> windows;
  Com<ICoreWebView2Environment> environment;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> view;
  // Which try at making the web view a late completion belongs to.
  std::uint64_t attempt = 0;
  bool retried = false;  // the one retry of a failed creation has been used
  // Which page a late answer was meant for: a new one with every document the view starts to load.
  std::uint64_t page = 0;
  bool minimised = false;
  std::optional<std::chrono::steady_clock::time_point> last_process_failure;
  LoginRunThread login;
  bool balloon = false;
  std::optional<std::string> failure;
  bool told = false;
};

void hold(Host& host) { ++host.holds; }

void release(Host& host) {
  if (--host.holds == 0) ::PostQuitMessage(0);
}

std::wstring class_name(std::string_view role) { return wide(std::string(build::kProgramIdentifier)) + wide(role); }

HICON load_icon(const Host& host, int size) {
  return static_cast<HICON>(
      ::LoadImageW(host.instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

int icon_size(int metric) {
  const int size = ::GetSystemMetrics(metric);
  return size > 0 ? size : 32;
}

// The outer size of a window whose client area is `width` by `height` logical pixels at `dpi`.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT rect{0, 0, ::MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            ::MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  ::AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// The user-data folder the web view needs: under %LOCALAPPDATA%\{identifier}, never beside the
// program, which may sit in a read-only folder.
std::optional<std::wstring> user_data_folder() {
  PWSTR local = nullptr;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local))) {
    ::CoTaskMemFree(local);
    return std::nullopt;
  }
  std::wstring folder = local;
  ::CoTaskMemFree(local);
  folder += L"\\" + wide(std::string(build::kProgramIdentifier));
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder + L"\\WebView2";
}

// The failure, once, in a message box over the window while it is open: a windowed program has no
// other way to reach the person.
void tell(Host& host) {
  if (!host.failure || std::exchange(host.told, true)) return;
  ::MessageBoxW(host.window, wide(*host.failure).c_str(), wide(std::string(build::kProductName)).c_str(),
                MB_OK | MB_ICONERROR);
}

// The web view goes before its window: the controller is closed (which releases the handlers it
// holds) while the window still stands.
void close_web_view(Host& host) {
  process_channel().detach();
  if (host.controller) host.controller->Close();
  host.view.reset();
  host.controller.reset();
}

void close_window(Host& host) {
  if (host.window == nullptr) return;
  close_web_view(host);
  ::DestroyWindow(host.window);
}

// The window cannot go on: the person is told why and the window closes, once, in a posted task, never
// inside one of the web view's handlers, where the message box's own message loop would run the
// runtime's events re-entrantly. What the loop never runs, run_host tells before it returns.
void fail(Host& host, std::string sentence) {
  if (host.failure) return;
  host.failure = std::move(sentence);
  process_channel().post_to_main([&host] {
    tell(host);
    close_window(host);
  });
}

bool runtime_absent(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || result == HRESULT_FROM_WIN32(ERROR_PRODUCT_VERSION);
}

// What the person reads when the web view cannot be made, by the runtime's code for why.
std::string creation_failure(HRESULT result) {
  if (runtime_absent(result)) return std::string(kRuntimeMissing);
  std::string_view sentence = kWebViewFailed;
  if (result == E_ACCESSDENIED || result == E_UNEXPECTED || result == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) ||
      result == HRESULT_FROM_WIN32(ERROR_DISK_FULL)) {
    sentence = kWebViewDataUnusable;
  } else if (result == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED)) {
    sentence = kRuntimeRemoved;
  } else if (result == HRESULT_FROM_WIN32(ERROR_BUSY) || result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
    sentence = kWebViewBusy;
  }
  return with_error_code(sentence, static_cast<std::uint32_t>(result));
}

enum class Step { kEnvironment, kController };
enum class Frame { kMain, kSub };

void make_environment(Host& host);
void creation_failed(Host& host, Step step, HRESULT result);

// Answers one request with `answer`; the first failure when the response cannot be made.
HRESULT respond(Host& host, ICoreWebView2WebResourceRequestedEventArgs* args, const PageAnswer& answer) {
  std::string headers;
  for (const PageHeader& header : answer.headers) {
    headers += std::string(header.name) + ": " + header.value + "\r\n";
  }
  Com<IStream> body;
  *body.put() =
      ::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size()));
  if (!body) return E_OUTOFMEMORY;
  Com<ICoreWebView2WebResourceResponse> response;
  const HRESULT made = host.environment->CreateWebResourceResponse(
      body.get(), static_cast<int>(answer.status), wide(answer.reason).c_str(), wide(headers).c_str(), response.put());
  if (FAILED(made)) return made;
  return args->put_Response(response.get());
}

// Answers every request, for the page's origin or any other, as the page server decides. A request
// left without a response would go to the network: one whose answer cannot be made (its memory cannot
// be had) still gets an error without a body, and one whose address cannot be read is answered as an
// address of no page file.
HRESULT on_resource_requested(Host& host, ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  TaskText uri;
  std::string address;
  if (SUCCEEDED(args->get_Request(request.put())) && request && SUCCEEDED(request->get_Uri(uri.put()))) {
    address = uri.utf8();
  }
  if (SUCCEEDED(respond(host, args, host.windows->pages.answer(address)))) return S_OK;
  Com<ICoreWebView2WebResourceResponse> refusal;
  if (SUCCEEDED(host.environment->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error",
                                                            L"X-Content-Type-Options: nosniff\r\n", refusal.put()))) {
    args->put_Response(refusal.get());
  }
  return S_OK;
}

// A document starting to load in the view (or in a frame of it): allowed only for the page's own
// files. Each new document of the view is a new page, which late answers to the last one never reach.
HRESULT on_navigation_starting(Host& host, ICoreWebView2NavigationStartingEventArgs* args, Frame frame) {
  TaskText uri;
  if (FAILED(args->get_Uri(uri.put())) ||
      host.windows->pages.decide(NavigationKind::kSameView, uri.utf8()) != NavigationDecision::kAllow) {
    return args->put_Cancel(TRUE);
  }
  if (frame == Frame::kMain) ++host.page;
  return S_OK;
}

HRESULT on_new_window(Host& host, ICoreWebView2NewWindowRequestedEventArgs* args) {
  TaskText uri;
  args->get_Uri(uri.put());
  // Every new window is refused: handled, with none given, the page's window.open gets null.
  if (host.windows->pages.decide(NavigationKind::kNewWindow, uri.utf8()) != NavigationDecision::kAllow) {
    return args->put_Handled(TRUE);
  }
  return S_OK;
}

HRESULT on_download(ICoreWebView2DownloadStartingEventArgs* args) {
  args->put_Handled(TRUE);
  return args->put_Cancel(TRUE);
}

// The page asks for nothing the program gives: camera, microphone, clipboard, notifications and the
// rest are denied without asking the person.
HRESULT on_permission(ICoreWebView2PermissionRequestedEventArgs* args) {
  return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
}

// A page call: the JSON text bridge.js posts, from the page's own origin, answered once by number.
HRESULT on_message(Host& host, ICoreWebView2WebMessageReceivedEventArgs* args) {
  TaskText source;
  if (FAILED(args->get_Source(source.put())) ||
      host.windows->pages.decide(NavigationKind::kSameView, source.utf8()) != NavigationDecision::kAllow) {
    return S_OK;
  }
  TaskText message;
  // bridge.js posts every call as a string. A text longer than any call bridge.js may send is not
  // converted, nor answered: it has no number worth reading.
  if (FAILED(args->TryGetWebMessageAsString(message.put())) || message.length() > kMaxCallBytes) return S_OK;
  deliver_numbered_call(host.windows->handler, message.utf8(), [&host, page = host.page](std::string answer) {
    if (host.view && host.page == page) host.view->PostWebMessageAsJson(wide(answer).c_str());
  });
  return S_OK;
}

// Main thread, after the runtime's handler has returned. The page's process ended: the runtime shows
// its error page, and a reload brings the page back. The browser's process ended: the web view is
// gone, and a new one is made from a new environment. Either way the page asks for a new snapshot as
// it loads, and the jobs under way go on. A second failure within kFailureSpell of the last is told.
void recover(Host& host, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (host.window == nullptr || host.failure) return;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    close_web_view(host);
    host.environment.reset();
  }
  const auto now = std::chrono::steady_clock::now();
  if (host.last_process_failure && now - *host.last_process_failure < kFailureSpell) {
    fail(host, std::string(kWebViewStopped));
    return;
  }
  host.last_process_failure = now;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    const HRESULT reloaded = host.view ? host.view->Reload() : E_POINTER;
    if (FAILED(reloaded)) fail(host, with_error_code(kWebViewStopped, static_cast<std::uint32_t>(reloaded)));
    return;
  }
  host.retried = false;
  make_environment(host);
}

// Only the page's and the browser's processes need the host; the others (GPU, utilities) recover by
// themselves. What is done about it waits for the handler to return.
HRESULT on_process_failed(Host& host, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
      kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    process_channel().post_to_main([&host, kind] { recover(host, kind); });
  }
  return S_OK;
}

// What the person may do with the page: outside test builds no developer tools, no default context
// menu; never a status bar, zooming, pinching, swiping back, script dialogs, host objects, the
// browser's own accelerator keys or files dropped on the window. Only the page's messages are needed
// for it to work; the rest makes it less than a browser, and each is set where the runtime has it.
HRESULT configure(Host& host) {
  Com<ICoreWebView2Settings> settings;
  const HRESULT got = host.view->get_Settings(settings.put());
  if (FAILED(got)) return got;
  if (!settings) return E_POINTER;
  const HRESULT messages = settings->put_IsWebMessageEnabled(TRUE);
  if (FAILED(messages)) return messages;
  settings->put_AreDevToolsEnabled(kAutomation ? TRUE : FALSE);
  settings->put_AreDefaultContextMenusEnabled(kAutomation ? TRUE : FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  Com<ICoreWebView2Settings3> keys;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, keys.put_void())) && keys) {
    keys->put_AreBrowserAcceleratorKeysEnabled(kAutomation ? TRUE : FALSE);
  }
  Com<ICoreWebView2Settings5> pinch;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5, pinch.put_void())) && pinch) {
    pinch->put_IsPinchZoomEnabled(FALSE);
  }
  Com<ICoreWebView2Settings6> swipe;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings6, swipe.put_void())) && swipe) {
    swipe->put_IsSwipeNavigationEnabled(FALSE);
  }
  Com<ICoreWebView2Controller4> drops;
  if (SUCCEEDED(host.controller->QueryInterface(IID_ICoreWebView2Controller4, drops.put_void())) && drops) {
    drops->put_AllowExternalDrop(FALSE);
  }
  return S_OK;
}

// The view fills the window's client area; minimised, it is hidden and its bounds are left alone.
void fit_view(Host& host) {
  if (!host.controller || host.window == nullptr || host.minimised) return;
  RECT bounds;
  ::GetClientRect(host.window, &bounds);
  host.controller->put_Bounds(bounds);
}

void set_minimised(Host& host, bool minimised) {
  if (host.minimised == minimised) return;
  host.minimised = minimised;
  if (host.controller) host.controller->put_IsVisible(minimised ? FALSE : TRUE);
}

// Adds the handlers the page relies on; the first failure, with which the page would have no files,
// no bridge or no rule on where it may go.
HRESULT add_handlers(Host& host) {
  ICoreWebView2* view = host.view.get();
  EventRegistrationToken token;
  const auto navigation = [&host](Frame frame) {
    return NavigationStarting::make([&host, frame](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
      return on_navigation_starting(host, args, frame);
    });
  };
  const HRESULT results[] = {
      view->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
      view->add_WebResourceRequested(
          ResourceRequested::make([&host](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return on_resource_requested(host, args);
          }).get(),
          &token),
      view->add_NavigationStarting(navigation(Frame::kMain).get(), &token),
      view->add_FrameNavigationStarting(navigation(Frame::kSub).get(), &token),
      view->add_NewWindowRequested(
          NewWindowRequested::make([&host](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return on_new_window(host, args);
          }).get(),
          &token),
      view->add_WebMessageReceived(
          MessageReceived::make([&host](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return on_message(host, args);
          }).get(),
          &token),
      view->add_PermissionRequested(
          PermissionRequested::make([](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            return on_permission(args);
          }).get(),
          &token),
      view->add_ProcessFailed(ProcessFailed::make([&host](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                return on_process_failed(host, args);
                              }).get(),
                              &token),
  };
  for (const HRESULT result : results) {
    if (FAILED(result)) return result;
  }
  Com<ICoreWebView2_4> downloads;
  if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_4, downloads.put_void())) && downloads) {
    const HRESULT added = downloads->add_DownloadStarting(
        DownloadStarting::make([](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
          return on_download(args);
        }).get(),
        &token);
    if (FAILED(added)) return added;
  }
  return S_OK;
}

// The page loads once the bridge script is in place, so that it runs before the page's own.
void load_page(Host& host, std::uint64_t attempt, HRESULT added) {
  if (attempt != host.attempt || !host.view || host.failure) return;
  const HRESULT navigated =
      FAILED(added) ? added
                    : host.view->Navigate(wide(host.windows->pages.address_of(host.windows->config.entry)).c_str());
  if (FAILED(navigated)) fail(host, with_error_code(kWebViewFailed, static_cast<std::uint32_t>(navigated)));
}

// The new controller's web view set up for the page; the first failure that leaves it without one.
HRESULT set_up_view(Host& host) {
  const HRESULT got = host.controller->get_CoreWebView2(host.view.put());
  if (FAILED(got)) return got;
  if (!host.view) return E_POINTER;
  const HRESULT configured = configure(host);
  if (FAILED(configured)) return configured;
  host.minimised = false;
  set_minimised(host, ::IsIconic(host.window) != FALSE);
  fit_view(host);
  const HRESULT handled = add_handlers(host);
  if (FAILED(handled)) return handled;
  process_channel().attach_view(host.view.get());
  const HRESULT scripted = host.view->AddScriptToExecuteOnDocumentCreated(
      wide(host.windows->config.bridge_script).c_str(),
      ScriptAdded::make([&host, attempt = host.attempt](HRESULT added, LPCWSTR) {
        load_page(host, attempt, added);
        return S_OK;
      }).get());
  if (FAILED(scripted)) return scripted;
  // The page has the keyboard from the start.
  host.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  return S_OK;
}

HRESULT on_controller(Host& host, HRESULT result, ICoreWebView2Controller* controller) {
  if (host.window == nullptr || host.failure) {
    if (controller != nullptr) controller->Close();
    return S_OK;
  }
  if (FAILED(result) || controller == nullptr) {
    creation_failed(host, Step::kController, FAILED(result) ? result : E_FAIL);
    return S_OK;
  }
  ::KillTimer(host.window, kCreationTimer);
  host.controller.share(controller);
  const HRESULT set_up = set_up_view(host);
  if (FAILED(set_up)) fail(host, with_error_code(kWebViewFailed, static_cast<std::uint32_t>(set_up)));
  return S_OK;
}

void make_controller(Host& host) {
  const HRESULT started = host.environment->CreateCoreWebView2Controller(
      host.window,
      ControllerCreated::make([&host, attempt = host.attempt](HRESULT done, ICoreWebView2Controller* made) {
        if (attempt != host.attempt) {
          // A try given up on: its web view is not wanted.
          if (made != nullptr) made->Close();
          return S_OK;
        }
        return on_controller(host, done, made);
      }).get());
  if (FAILED(started)) creation_failed(host, Step::kController, started);
}

HRESULT on_environment(Host& host, HRESULT result, ICoreWebView2Environment* environment) {
  if (host.window == nullptr || host.failure) return S_OK;
  if (FAILED(result) || environment == nullptr) {
    creation_failed(host, Step::kEnvironment, FAILED(result) ? result : E_FAIL);
    return S_OK;
  }
  host.environment.share(environment);
  make_controller(host);
  return S_OK;
}

// A new try at making the web view, from a new environment, within the time limit: a completion that
// never comes is told as one that failed.
void make_environment(Host& host) {
  const std::uint64_t attempt = ++host.attempt;
  host.environment.reset();
  ::SetTimer(host.window, kCreationTimer, static_cast<UINT>(host.start.web_view_limit.count()), nullptr);
  const auto folder = user_data_folder();
  if (!folder) {
    fail(host, std::string(kWebViewDataUnusable));
    return;
  }
  const HRESULT started = ::CreateCoreWebView2EnvironmentWithOptions(
      nullptr, folder->c_str(), nullptr,
      EnvironmentCreated::make([&host, attempt](HRESULT done, ICoreWebView2Environment* environment) {
        return attempt == host.attempt ? on_environment(host, done, environment) : S_OK;
      }).get());
  if (FAILED(started)) creation_failed(host, Step::kEnvironment, started);
}

// A try failed at `step`. The reference asks for controller creation to be tried again unless the
// runtime's state forbids it, from a new environment since a runtime update can leave the old one
// unusable: once, after the handler has returned, and then the person is told.
void creation_failed(Host& host, Step step, HRESULT result) {
  if (host.failure) return;
  if (step == Step::kController && result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && !runtime_absent(result) &&
      !std::exchange(host.retried, true)) {
    process_channel().post_to_main([&host, attempt = host.attempt] {
      if (host.window != nullptr && !host.failure && attempt == host.attempt) make_environment(host);
    });
    return;
  }
  fail(host, creation_failure(result));
}

// The window's web view: from the environment already made, or from a new one once the runtime is
// known to be there.
void start_web_view(Host& host) {
  host.retried = false;
  TaskText version;
  const HRESULT found = ::GetAvailableCoreWebView2BrowserVersionString(nullptr, version.put());
  if (FAILED(found) || version.empty()) {
    fail(host, std::string(kRuntimeMissing));
    return;
  }
  if (!host.environment) {
    make_environment(host);
    return;
  }
  ++host.attempt;
  ::SetTimer(host.window, kCreationTimer, static_cast<UINT>(host.start.web_view_limit.count()), nullptr);
  make_controller(host);
}

void bring_forward(HWND window) {
  if (::IsIconic(window) != FALSE) ::ShowWindow(window, SW_RESTORE);
  ::SetForegroundWindow(window);
}

// Opens the window, or brings the open one forward. The program is held while a window is open.
void show_window(Host& host) {
  if (host.window != nullptr) {
    bring_forward(host.window);
    return;
  }
  if (auto prepared = prepare_windows(host.windows, host.start, kOrigin, process_channel()); !prepared) {
    fail(host, prepared.error());
    return;
  }
  const WindowConfig& config = host.windows->config;
  const SIZE size = outer_size(config.width, config.height, ::GetDpiForSystem());
  host.window =
      ::CreateWindowExW(0, class_name(".window").c_str(), wide(config.title).c_str(), WS_OVERLAPPEDWINDOW,
                        CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, host.instance, &host);
  if (host.window == nullptr) {
    fail(host, with_error_code(kWindowFailed, ::GetLastError()));
    return;
  }
  hold(host);
  // Placed by the system on a monitor whose scale may differ from the primary one's.
  const UINT dpi = ::GetDpiForWindow(host.window);
  if (dpi != ::GetDpiForSystem()) {
    const SIZE scaled = outer_size(config.width, config.height, dpi);
    ::SetWindowPos(host.window, nullptr, 0, 0, scaled.cx, scaled.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::ShowWindow(host.window, SW_SHOWNORMAL);
  ::UpdateWindow(host.window);
  ::SetForegroundWindow(host.window);
  start_web_view(host);
}

void remove_balloon(Host& host) {
  if (!host.balloon) return;
  host.balloon = false;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = host.messages;
  data.uID = kTrayIcon;
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  ::KillTimer(host.messages, kLingerTimer);
  release(host);
}

// The person asked for the window (chose the balloon, or started the program again): it opens or
// comes forward, and a balloon still waiting has been dealt with.
void answer_person(Host& host) {
  show_window(host);
  remove_balloon(host);
}

// Copies `text` into a fixed field of the notification data, cut short if it must be, never in the
// middle of a character.
template <std::size_t N>
void set_field(wchar_t (&field)[N], std::string_view text) {
  const std::wstring converted = wide(text);
  std::size_t length = converted.size() < N - 1 ? converted.size() : N - 1;
  if (length > 0 && length < converted.size() && IS_HIGH_SURROGATE(converted[length - 1])) --length;
  converted.copy(field, length);
  field[length] = L'\0';
}

// Main thread, when the login run's thread has ended. The balloon waits in the notification area
// for up to the linger time; without a notification area there is no one to tell.
void finish_login_run(Host& host, const std::optional<Notice>& notice) {
  if (notice) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = host.messages;
    data.uID = kTrayIcon;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_INFO;
    data.uCallbackMessage = kTrayEvent;
    data.hIcon = load_icon(host, icon_size(SM_CXSMICON));
    if (data.hIcon == nullptr) data.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    set_field(data.szTip, notice->title);
    set_field(data.szInfoTitle, notice->title);
    set_field(data.szInfo, notice->body);
    data.dwInfoFlags = NIIF_INFO;
    if (::Shell_NotifyIconW(NIM_ADD, &data) != FALSE) {
      data.uVersion = NOTIFYICON_VERSION_4;
      ::Shell_NotifyIconW(NIM_SETVERSION, &data);
      host.balloon = true;
      hold(host);
      ::SetTimer(host.messages, kLingerTimer, static_cast<UINT>(host.start.linger.count()), nullptr);
    }
  }
  release(host);
}

void start_login_run(Host& host) {
  hold(host);
  host.login.start(host.start, process_channel(),
                   [&host](const std::optional<Notice>& notice) { finish_login_run(host, notice); });
}

// The host a window of ours belongs to: handed over with the window's creation (WM_NCCREATE) and kept
// in its user data. Null for the few messages that come before.
Host* host_of(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* created = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
  }
  return reinterpret_cast<Host*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK message_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Host* host = host_of(window, message, lparam);
  if (host == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case kRunTask: {
      const std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    case kShowWindow:
      answer_person(*host);
      return 0;
    case kTrayEvent:
      if (LOWORD(lparam) == NIN_BALLOONUSERCLICK || LOWORD(lparam) == NIN_SELECT || LOWORD(lparam) == NIN_KEYSELECT) {
        answer_person(*host);
      }
      return 0;
    case WM_TIMER:
      // Nobody chose it: it goes with the program, so that choosing it never does nothing.
      if (wparam == kLingerTimer) remove_balloon(*host);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Host* host = host_of(window, message, lparam);
  if (host == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_SIZE:
      set_minimised(*host, wparam == SIZE_MINIMIZED);
      fit_view(*host);
      return 0;
    case WM_MOVE:
      // For the page's popups and for assistive technology, which place themselves on the screen.
      if (host->controller) host->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_GETMINMAXINFO: {
      const SIZE least =
          outer_size(host->windows->config.min_width, host->windows->config.min_height, ::GetDpiForWindow(window));
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize = {least.cx, least.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ACTIVATE:
      // The page has the keyboard whenever the window comes to the front (not minimised).
      if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0 && host->controller) {
        host->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
      }
      return ::DefWindowProcW(window, message, wparam, lparam);
    case WM_TIMER:
      if (wparam == kCreationTimer) {
        ::KillTimer(window, kCreationTimer);
        fail(*host, std::string(kWebViewTimedOut));
      }
      return 0;
    case WM_CLOSE:
      close_window(*host);
      return 0;
    case WM_DESTROY:
      close_web_view(*host);
      host->window = nullptr;
      release(*host);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

bool register_classes(Host& host) {
  WNDCLASSEXW messages{};
  messages.cbSize = sizeof messages;
  messages.lpfnWndProc = message_procedure;
  messages.hInstance = host.instance;
  const std::wstring message_class = class_name(".instance");
  messages.lpszClassName = message_class.c_str();
  WNDCLASSEXW window{};
  window.cbSize = sizeof window;
  window.lpfnWndProc = window_procedure;
  window.hInstance = host.instance;
  window.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window.hIcon = load_icon(host, icon_size(SM_CXICON));
  window.hIconSm = load_icon(host, icon_size(SM_CXSMICON));
  const std::wstring window_class = class_name(".window");
  window.lpszClassName = window_class.c_str();
  // Registered once per process, however often the host runs.
  const auto registered = [](const WNDCLASSEXW& type) {
    return ::RegisterClassExW(&type) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  };
  return registered(messages) && registered(window);
}

// A later start: the running copy's message window is told to bring its window forward (a second
// login run has nothing to add), allowed to take the foreground from this process.
void hand_over(LaunchMode mode) {
  if (mode == LaunchMode::kAtLogin) return;
  const std::wstring message_class = class_name(".instance");
  for (int attempt = 0; attempt < kHandOverTries; ++attempt) {
    if (HWND first = ::FindWindowExW(HWND_MESSAGE, nullptr, message_class.c_str(), nullptr)) {
      DWORD process = 0;
      ::GetWindowThreadProcessId(first, &process);
      ::AllowSetForegroundWindow(process);
      ::PostMessageW(first, kShowWindow, 0, 0);
      return;
    }
    ::Sleep(kHandOverPauseMs);
  }
}

// The host cannot start at all: the person is told, as every other failure is.
std::unexpected<std::string> told_at_start(std::uint32_t code) {
  const std::string sentence = with_error_code(kWindowFailed, code);
  ::MessageBoxW(nullptr, wide(sentence).c_str(), wide(std::string(build::kProductName)).c_str(), MB_OK | MB_ICONERROR);
  return std::unexpected(sentence);
}

}  // namespace

std::expected<void, std::string> run_host(const HostStart& start) {
  // Named for this person's session: the first copy holds it until it ends.
  const std::wstring lock_name = L"Local\\" + wide(std::string(build::kProgramIdentifier));
  HANDLE lock = ::CreateMutexW(nullptr, TRUE, lock_name.c_str());
  if (lock == nullptr) return told_at_start(::GetLastError());
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(lock);
    hand_over(start.mode);
    return {};
  }
  if (const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(com)) {
    ::CloseHandle(lock);
    return told_at_start(static_cast<std::uint32_t>(com));
  }
  Host host(start);
  if (!register_classes(host)) {
    const DWORD error = ::GetLastError();
    ::CoUninitialize();
    ::CloseHandle(lock);
    return told_at_start(error);
  }
  host.messages = ::CreateWindowExW(0, class_name(".instance").c_str(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    host.instance, &host);
  if (host.messages == nullptr) {
    const DWORD error = ::GetLastError();
    ::CoUninitialize();
    ::CloseHandle(lock);
    return told_at_start(error);
  }
  process_channel().set_target(host.messages);
  if (start.mode == LaunchMode::kAtLogin) {
    start_login_run(host);
  } else {
    show_window(host);
  }
  if (host.holds > 0) {
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  host.login.join();
  tell(host);
  process_channel().set_target(nullptr);
  if (host.messages != nullptr) ::DestroyWindow(host.messages);
  host.environment.reset();
  ::CoUninitialize();
  ::ReleaseMutex(lock);
  ::CloseHandle(lock);
  if (host.failure) return std::unexpected(*host.failure);
  return {};
}

}  // namespace quillbeat
