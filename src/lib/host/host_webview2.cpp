// The host on Windows: a Win32 window holding a WebView2 web view. It carries what bridge.h and
// page_server.h decide: page files answered through WebResourceRequested for the page's origin (and
// every other address refused the same way), bridge.js added as a script that runs before the page's
// own, page calls through window.chrome.webview's messages and their answers and events posted back
// as the bridge's numbered messages, navigations decided by the page server's rule. Window and web
// view are touched only on the window's thread, which runs a single-threaded COM apartment. A hidden
// message window named by the program identifier makes the program one copy per person: a second
// start hands over to it and ends. A login run makes no window and no web view; its notice is a
// balloon in the notification area, which opens the window when chosen.
#include "core/build_config.h"
#include "core/os/wide_text.h"
#include "lib/host/bridge.h"
#include "lib/host/host.h"

#include <windows.h>
// Windows first: the headers below lean on its types.
#include <WebView2.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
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
constexpr UINT_PTR kLingerTimer = 1;
constexpr UINT kTrayIcon = 1;
constexpr WORD kIconResource = 1;  // the application icon in the program's resources
// How long a later start looks for the first copy's message window while that copy is starting.
constexpr int kHandOverTries = 50;
constexpr DWORD kHandOverPauseMs = 100;

using os::wide;

std::string narrow(const wchar_t* text) { return text == nullptr ? std::string() : os::narrow(text); }

// One reference to a COM object, released with it.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Com& operator=(Com&&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Where a call that gives a new reference writes it.
  T** put() {
    reset();
    return &object_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void share(T* object) {
    if (object != nullptr) object->AddRef();
    reset();
    object_ = object;
  }
  void reset() {
    if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
  }

 private:
  T* object_ = nullptr;
};

// A text the web view hands over for the caller to free.
class TaskText {
 public:
  TaskText() = default;
  ~TaskText() { ::CoTaskMemFree(text_); }
  TaskText(const TaskText&) = delete;
  TaskText& operator=(const TaskText&) = delete;
  LPWSTR* put() { return &text_; }
  [[nodiscard]] std::string utf8() const { return narrow(text_); }
  [[nodiscard]] bool empty() const { return text_ == nullptr || *text_ == L'\0'; }
  [[nodiscard]] std::size_t length() const { return text_ == nullptr ? 0 : std::wcslen(text_); }

 private:
  LPWSTR text_ = nullptr;
};

// One of the SDK's completion or event handler interfaces, answered by a function.
template <typename Interface, const IID& kInterface, typename... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, kInterface)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

  // A new handler, held by the caller's one reference.
  static Com<Interface> make(std::function<HRESULT(Args...)> body) {
    Com<Interface> handler;
    *handler.put() = new Handler(std::move(body));
    return handler;
  }

 private:
  std::atomic<ULONG> count_{1};
  std::function<HRESULT(Args...)> body_;
};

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

// The channel outlives the window: jobs still running when it closes may call it, and then their
// answers and events go nowhere. Tasks travel to the window's thread as messages of the message
// window, which lives as long as the host runs.
class WindowsChannel final : public HostChannel {
 public:
  void post_to_main(std::function<void()> task) override {
    auto* posted = new std::function<void()>(std::move(task));
    if (::PostMessageW(target_.load(), kRunTask, 0, reinterpret_cast<LPARAM>(posted)) == FALSE) delete posted;
  }

  void emit(std::string event, OrderedJson payload) override {
    post_to_main([this, event = std::move(event), payload = std::move(payload)] {
      if (view_ == nullptr) return;
      view_->PostWebMessageAsJson(wide(event_message(event, payload)).c_str());
    });
  }

  void set_target(HWND target) { target_.store(target); }
  // Window's thread only.
  void attach(ICoreWebView2* view) { view_ = view; }

 private:
  std::atomic<HWND> target_{nullptr};
  ICoreWebView2* view_ = nullptr;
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
  std::optional<WindowConfig> config;
  std::optional<PageServer> pages;
  CallHandler handler;
  Com<ICoreWebView2Environment> environment;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> view;
  std::uint64_t view_number = 0;  // which web view a late answer was meant for
  std::thread login;
  bool balloon = false;
  std::optional<std::string> failure;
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

std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

void close_window(Host& host) {
  if (host.window != nullptr) ::DestroyWindow(host.window);
}

// The runtime is missing (or older than the SDK needs): the person reads why and where to get it.
void runtime_missing(Host& host) {
  ::MessageBoxW(host.window,
                L"Quillbeat needs the Microsoft Edge WebView2 Runtime to show its window, and this computer "
                L"does not have it (or has a version that is too old).\n\n"
                L"Get the Evergreen WebView2 Runtime free from Microsoft at "
                L"https://developer.microsoft.com/microsoft-edge/webview2/ , install it, then start Quillbeat "
                L"again.",
                wide(host.config->title).c_str(), MB_OK | MB_ICONERROR);
  host.failure = "the Microsoft Edge WebView2 Runtime is missing";
  close_window(host);
}

bool runtime_absent(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || result == HRESULT_FROM_WIN32(ERROR_PRODUCT_VERSION);
}

void web_view_failed(Host& host, HRESULT result) {
  if (runtime_absent(result)) {
    runtime_missing(host);
    return;
  }
  host.failure = "the web view could not be made (" + hresult_text(result) + ")";
  close_window(host);
}

// Answers one request, for the page's origin or any other, as the page server decides.
HRESULT on_resource_requested(Host& host, ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  TaskText uri;
  if (FAILED(request->get_Uri(uri.put()))) return S_OK;
  const PageAnswer answer = host.pages->answer(uri.utf8());
  std::string headers;
  for (const PageHeader& header : answer.headers) {
    headers += std::string(header.name) + ": " + header.value + "\r\n";
  }
  Com<IStream> body;
  *body.put() =
      ::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size()));
  Com<ICoreWebView2WebResourceResponse> response;
  if (!body || FAILED(host.environment->CreateWebResourceResponse(body.get(), static_cast<int>(answer.status),
                                                                  wide(answer.reason).c_str(), wide(headers).c_str(),
                                                                  response.put()))) {
    return S_OK;
  }
  return args->put_Response(response.get());
}

HRESULT on_navigation_starting(Host& host, ICoreWebView2NavigationStartingEventArgs* args) {
  TaskText uri;
  if (FAILED(args->get_Uri(uri.put())) ||
      host.pages->decide(NavigationKind::kSameView, uri.utf8()) != NavigationDecision::kAllow) {
    return args->put_Cancel(TRUE);
  }
  return S_OK;
}

HRESULT on_new_window(Host& host, ICoreWebView2NewWindowRequestedEventArgs* args) {
  TaskText uri;
  args->get_Uri(uri.put());
  // Every new window is refused: handled, with none given, the page's window.open gets null.
  if (host.pages->decide(NavigationKind::kNewWindow, uri.utf8()) != NavigationDecision::kAllow) {
    return args->put_Handled(TRUE);
  }
  return S_OK;
}

HRESULT on_download(ICoreWebView2DownloadStartingEventArgs* args) {
  args->put_Handled(TRUE);
  return args->put_Cancel(TRUE);
}

// A page call: the JSON text bridge.js posts, from the page's own origin, answered once by number.
HRESULT on_message(Host& host, ICoreWebView2WebMessageReceivedEventArgs* args) {
  TaskText source;
  if (FAILED(args->get_Source(source.put())) ||
      host.pages->decide(NavigationKind::kSameView, source.utf8()) != NavigationDecision::kAllow) {
    return S_OK;
  }
  TaskText message;
  // A text longer than any call bridge.js may send is not converted, nor answered: it has no number
  // worth reading.
  if (FAILED(args->TryGetWebMessageAsString(message.put())) || message.length() > kMaxCallBytes) return S_OK;
  const std::string text = message.utf8();
  const auto id = call_number(text);
  if (!id) return S_OK;
  auto answered = std::make_shared<bool>(false);
  CallReply reply = [&host, id = *id, number = host.view_number,
                     answered](std::expected<OrderedJson, std::string> result) {
    if (std::exchange(*answered, true) || !host.view || host.view_number != number) return;
    host.view->PostWebMessageAsJson(wide(numbered_answer(id, result)).c_str());
  };
  auto call = decode_call(text);
  if (!call) {
    reply(std::unexpected(call.error()));
  } else {
    host.handler(call->command, call->args, std::move(reply));
  }
  return S_OK;
}

HRESULT on_process_failed(Host& host, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
      kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    host.failure = "the web process crashed";
    close_window(host);
  }
  return S_OK;
}

// What the person may do with the page: outside test builds no developer tools, no default context
// menu, no status bar, no zooming and none of the browser's own accelerator keys.
void configure(ICoreWebView2* view) {
  Com<ICoreWebView2Settings> settings;
  if (FAILED(view->get_Settings(settings.put())) || !settings) return;
  settings->put_AreDevToolsEnabled(kAutomation ? TRUE : FALSE);
  settings->put_AreDefaultContextMenusEnabled(kAutomation ? TRUE : FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_IsWebMessageEnabled(TRUE);
  Com<ICoreWebView2Settings3> keys;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, keys.put_void())) && keys) {
    keys->put_AreBrowserAcceleratorKeysEnabled(kAutomation ? TRUE : FALSE);
  }
}

void fit_view(Host& host) {
  if (!host.controller || host.window == nullptr) return;
  RECT bounds;
  ::GetClientRect(host.window, &bounds);
  host.controller->put_Bounds(bounds);
}

HRESULT on_controller(Host& host, HRESULT result, ICoreWebView2Controller* controller) {
  if (host.window == nullptr) return S_OK;
  if (FAILED(result) || controller == nullptr) {
    web_view_failed(host, FAILED(result) ? result : E_FAIL);
    return S_OK;
  }
  host.controller.share(controller);
  if (FAILED(controller->get_CoreWebView2(host.view.put())) || !host.view) {
    web_view_failed(host, E_FAIL);
    return S_OK;
  }
  ++host.view_number;
  ICoreWebView2* view = host.view.get();
  configure(view);
  fit_view(host);
  EventRegistrationToken token;
  view->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(
      ResourceRequested::make([&host](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        return on_resource_requested(host, args);
      }).get(),
      &token);
  const auto navigation =
      NavigationStarting::make([&host](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        return on_navigation_starting(host, args);
      });
  view->add_NavigationStarting(navigation.get(), &token);
  view->add_FrameNavigationStarting(navigation.get(), &token);
  view->add_NewWindowRequested(
      NewWindowRequested::make([&host](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        return on_new_window(host, args);
      }).get(),
      &token);
  view->add_WebMessageReceived(
      MessageReceived::make([&host](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        return on_message(host, args);
      }).get(),
      &token);
  view->add_ProcessFailed(ProcessFailed::make([&host](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                            return on_process_failed(host, args);
                          }).get(),
                          &token);
  Com<ICoreWebView2_4> downloads;
  if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_4, downloads.put_void())) && downloads) {
    downloads->add_DownloadStarting(
        DownloadStarting::make([](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
          return on_download(args);
        }).get(),
        &token);
  }
  process_channel().attach(view);
  // The page loads once the bridge script is in place, so that it runs before the page's own.
  view->AddScriptToExecuteOnDocumentCreated(
      wide(host.config->bridge_script).c_str(),
      ScriptAdded::make([&host, number = host.view_number](HRESULT, LPCWSTR) {
        if (host.view && host.view_number == number) {
          host.view->Navigate(wide(host.pages->address_of(host.config->entry)).c_str());
        }
        return S_OK;
      }).get());
  return S_OK;
}

HRESULT on_environment(Host& host, HRESULT result, ICoreWebView2Environment* environment) {
  if (host.window == nullptr) return S_OK;
  if (FAILED(result) || environment == nullptr) {
    web_view_failed(host, FAILED(result) ? result : E_FAIL);
    return S_OK;
  }
  host.environment.share(environment);
  const HRESULT started = environment->CreateCoreWebView2Controller(
      host.window, ControllerCreated::make([&host](HRESULT done, ICoreWebView2Controller* controller) {
                     return on_controller(host, done, controller);
                   }).get());
  if (FAILED(started)) web_view_failed(host, started);
  return S_OK;
}

void start_web_view(Host& host) {
  if (host.environment) {
    on_environment(host, S_OK, host.environment.get());
    return;
  }
  TaskText version;
  const HRESULT found = ::GetAvailableCoreWebView2BrowserVersionString(nullptr, version.put());
  if (FAILED(found) || version.empty()) {
    runtime_missing(host);
    return;
  }
  const auto folder = user_data_folder();
  if (!folder) {
    host.failure = "the folder for the web view's data cannot be found";
    close_window(host);
    return;
  }
  const HRESULT started = ::CreateCoreWebView2EnvironmentWithOptions(
      nullptr, folder->c_str(), nullptr,
      EnvironmentCreated::make([&host](HRESULT done, ICoreWebView2Environment* environment) {
        return on_environment(host, done, environment);
      }).get());
  if (FAILED(started)) web_view_failed(host, started);
}

// Everything the windows share, made once: the configuration, the page server and the command
// handler. False, with the failure recorded, when the configuration cannot be had.
bool prepare_windows(Host& host) {
  if (host.config) return true;
  auto config = host.start.window_config();
  if (!config) {
    host.failure = config.error();
    return false;
  }
  host.config = std::move(*config);
  host.pages.emplace(std::string(kOrigin), host.config->files, host.config->content_security_policy);
  host.handler = host.start.make_handler(process_channel());
  return true;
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
  if (!prepare_windows(host)) return;
  const WindowConfig& config = *host.config;
  const SIZE size = outer_size(config.width, config.height, ::GetDpiForSystem());
  host.window =
      ::CreateWindowExW(0, class_name(".window").c_str(), wide(config.title).c_str(), WS_OVERLAPPEDWINDOW,
                        CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, host.instance, &host);
  if (host.window == nullptr) {
    host.failure = "the window could not be made (error " + std::to_string(::GetLastError()) + ")";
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
  host.login.join();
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
  host.login = std::thread([&host] {
    std::optional<Notice> notice;
    try {
      notice = host.start.login_run();
    } catch (...) {
      // A run that fails inside has nothing it can tell.
    }
    process_channel().post_to_main([&host, notice = std::move(notice)] { finish_login_run(host, notice); });
  });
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
      fit_view(*host);
      return 0;
    case WM_GETMINMAXINFO: {
      const SIZE least = outer_size(host->config->min_width, host->config->min_height, ::GetDpiForWindow(window));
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
    case WM_SETFOCUS:
      if (host->controller) host->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DESTROY:
      process_channel().attach(nullptr);
      if (host->controller) host->controller->Close();
      host->view.reset();
      host->controller.reset();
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

}  // namespace

std::expected<void, std::string> run_host(const HostStart& start) {
  // Named for this person's session: the first copy holds it until it ends.
  const std::wstring lock_name = L"Local\\" + wide(std::string(build::kProgramIdentifier));
  HANDLE lock = ::CreateMutexW(nullptr, TRUE, lock_name.c_str());
  if (lock == nullptr) return std::unexpected("the program's one-copy lock cannot be made");
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(lock);
    hand_over(start.mode);
    return {};
  }
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    ::CloseHandle(lock);
    return std::unexpected("COM cannot start on the window's thread");
  }
  Host host(start);
  if (!register_classes(host)) {
    ::CoUninitialize();
    ::CloseHandle(lock);
    return std::unexpected("the window classes cannot be registered");
  }
  host.messages = ::CreateWindowExW(0, class_name(".instance").c_str(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    host.instance, &host);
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
  if (host.login.joinable()) host.login.join();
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
