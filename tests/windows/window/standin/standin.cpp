// A stand-in WebView2Loader.dll for the glue tests, since the WebView2 Runtime cannot run here: the
// loader's two functions, and an environment, controller, web view, settings and event arguments that
// implement the SDK's interfaces the host uses (the rest answer E_NOTIMPL, unimplemented.h), record
// what the host asks and let a test play the page (standin.h). It is built from the SDK's own headers.
#include "standin.h"

#include "unimplemented.h"

#include <objbase.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace standin {
namespace {

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), size);
  return converted;
}

std::string narrow(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
  converted.resize(converted.size() - 1);
  return converted;
}

// A copy of `text` for the host to free with CoTaskMemFree.
HRESULT give(std::string_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::wstring converted = wide(text);
  const std::size_t bytes = (converted.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::copy(converted.c_str(), converted.c_str() + converted.size() + 1, *out);
  return S_OK;
}

// IUnknown for one stand-in object answering to `kFirst` and every IID in `kOthers`.
template <typename Base, const IID&... kIids>
class Object : public Base {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (::IsEqualIID(iid, IID_IUnknown) || (::IsEqualIID(iid, kIids) || ...)) {
      *out = this;
      this->AddRef();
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

 protected:
  virtual ~Object() = default;

 private:
  std::atomic<ULONG> count_{1};
};

template <typename Handler>
struct Handlers {
  std::vector<Handler*> list;
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    handler->AddRef();
    list.push_back(handler);
    token->value = static_cast<std::int64_t>(list.size());
    return S_OK;
  }
  ~Handlers() {
    for (Handler* handler : list) handler->Release();
  }
};

struct State {
  std::mutex mutex;
  HWND runner = nullptr;  // a message window on the web view's thread
  DWORD thread = 0;
  bool ready = false;
  Settings settings;
  std::vector<std::string> filters;
  std::vector<std::string> scripts;
  std::vector<std::string> navigated;
  std::vector<Posted> posted;
  std::string user_data_folder;
};

State& state() {
  static State shared;
  return shared;
}

constexpr UINT kRun = WM_APP + 40;

LRESULT CALLBACK runner_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRun) {
    (*reinterpret_cast<std::function<void()>*>(lparam))();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// Runs `task` on the web view's thread and waits for it.
void on_view_thread(std::function<void()> task) {
  HWND runner = nullptr;
  {
    const std::lock_guard lock(state().mutex);
    runner = state().runner;
  }
  if (runner != nullptr) ::SendMessageW(runner, kRun, 0, reinterpret_cast<LPARAM>(&task));
}

void record(std::vector<std::string> State::*list, std::string value) {
  const std::lock_guard lock(state().mutex);
  (state().*list).push_back(std::move(value));
}

void set(int Settings::*member, BOOL value) {
  const std::lock_guard lock(state().mutex);
  state().settings.*member = value != FALSE ? 1 : 0;
}

class StandInSettings final : public Object<Unimplemented_ICoreWebView2Settings3, IID_ICoreWebView2Settings,
                                            IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3> {
 public:
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return put(&Settings::dev_tools, value); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
    return put(&Settings::context_menus, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return put(&Settings::status_bar, value); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override {
    return put(&Settings::zoom_control, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
    return put(&Settings::accelerator_keys, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override { return put(&Settings::web_messages, value); }

 private:
  static HRESULT put(int Settings::*member, BOOL value) {
    set(member, value);
    return S_OK;
  }
};

class StandInRequest final
    : public Object<Unimplemented_ICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
 public:
  explicit StandInRequest(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }

 private:
  std::string uri_;
};

// The response the host made through the environment, read back whole.
class StandInResponse final
    : public Object<Unimplemented_ICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
 public:
  StandInResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers) {
    answer.status = status;
    answer.reason = narrow(reason);
    answer.headers = narrow(headers);
    if (content != nullptr) {
      char chunk[4096];
      ULONG read = 0;
      while (SUCCEEDED(content->Read(chunk, sizeof chunk, &read)) && read > 0) answer.body.append(chunk, read);
    }
  }
  Response answer;
};

class StandInResourceArgs final : public Object<Unimplemented_ICoreWebView2WebResourceRequestedEventArgs,
                                                IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit StandInResourceArgs(std::string uri) : request_(new StandInRequest(std::move(uri))) {}
  ~StandInResourceArgs() override {
    request_->Release();
    if (response_ != nullptr) response_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (response == nullptr) return E_POINTER;
    response->AddRef();
    if (response_ != nullptr) response_->Release();
    response_ = static_cast<StandInResponse*>(response);
    return S_OK;
  }
  [[nodiscard]] std::optional<Response> answer() const {
    if (response_ == nullptr) return std::nullopt;
    return response_->answer;
  }

 private:
  StandInRequest* request_;
  StandInResponse* response_ = nullptr;
};

class StandInNavigationArgs final : public Object<Unimplemented_ICoreWebView2NavigationStartingEventArgs,
                                                  IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit StandInNavigationArgs(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancelled = cancel != FALSE;
    return S_OK;
  }
  bool cancelled = false;

 private:
  std::string uri_;
};

class StandInNewWindowArgs final : public Object<Unimplemented_ICoreWebView2NewWindowRequestedEventArgs,
                                                 IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit StandInNewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled_now) override {
    handled = handled_now != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    given_window = true;
    return S_OK;
  }
  bool handled = false;
  bool given_window = false;

 private:
  std::string uri_;
};

class StandInDownloadArgs final
    : public Object<Unimplemented_ICoreWebView2DownloadStartingEventArgs, IID_ICoreWebView2DownloadStartingEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancelled = cancel != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL) override { return S_OK; }
  bool cancelled = false;
};

class StandInMessageArgs final : public Object<Unimplemented_ICoreWebView2WebMessageReceivedEventArgs,
                                               IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  StandInMessageArgs(std::string source, std::string text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give(source_, source); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override { return give(text_, text); }

 private:
  std::string source_;
  std::string text_;
};

class StandInView final : public Object<Unimplemented_ICoreWebView2_4, IID_ICoreWebView2, IID_ICoreWebView2_2,
                                        IID_ICoreWebView2_3, IID_ICoreWebView2_4> {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    settings_->AddRef();
    *settings = settings_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    record(&State::filters, narrow(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return resources.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return navigations.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                        EventRegistrationToken* token) override {
    return frame_navigations.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return new_windows.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return messages.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
    return downloads.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*,
                                              EventRegistrationToken* token) override {
    token->value = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    record(&State::scripts, narrow(script));
    if (done != nullptr) done->Invoke(S_OK, L"script");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record(&State::navigated, narrow(uri));
    const std::lock_guard lock(state().mutex);
    state().ready = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    const std::lock_guard lock(state().mutex);
    state().posted.push_back({narrow(json), ::GetCurrentThreadId()});
    return S_OK;
  }

  ~StandInView() override { settings_->Release(); }

  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigations;
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigations;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages;
  Handlers<ICoreWebView2DownloadStartingEventHandler> downloads;

 private:
  StandInSettings* settings_ = new StandInSettings();
};

// The one web view, while its controller is open.
StandInView* current_view = nullptr;

class StandInController final : public Object<Unimplemented_ICoreWebView2Controller, IID_ICoreWebView2Controller> {
 public:
  StandInController() : view_(new StandInView()) { current_view = view_; }
  ~StandInController() override { view_->Release(); }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    view_->AddRef();
    *view = view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    current_view = nullptr;
    const std::lock_guard lock(state().mutex);
    state().ready = false;
    return S_OK;
  }

 private:
  StandInView* view_;
};

class StandInEnvironment final : public Object<Unimplemented_ICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    if (parent == nullptr || done == nullptr) return E_INVALIDARG;
    WNDCLASSW type{};
    type.lpfnWndProc = runner_procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = L"quillbeat.standin.runner";
    ::RegisterClassW(&type);
    HWND runner = ::CreateWindowExW(0, type.lpszClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    type.hInstance, nullptr);
    {
      const std::lock_guard lock(state().mutex);
      state().runner = runner;
      state().thread = ::GetCurrentThreadId();
    }
    auto* controller = new StandInController();
    done->Invoke(S_OK, controller);
    controller->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    *response = new StandInResponse(content, status, reason, headers);
    return S_OK;
  }
};

template <typename Handler, typename Args>
void raise(Handlers<Handler>& handlers, ICoreWebView2* view, Args* args) {
  for (Handler* handler : handlers.list) handler->Invoke(view, args);
}

}  // namespace

__declspec(dllexport) bool ready() {
  const std::lock_guard lock(state().mutex);
  return state().ready;
}

__declspec(dllexport) DWORD view_thread() {
  const std::lock_guard lock(state().mutex);
  return state().thread;
}

__declspec(dllexport) Settings settings() {
  const std::lock_guard lock(state().mutex);
  return state().settings;
}

__declspec(dllexport) std::vector<std::string> filters() {
  const std::lock_guard lock(state().mutex);
  return state().filters;
}

__declspec(dllexport) std::vector<std::string> scripts() {
  const std::lock_guard lock(state().mutex);
  return state().scripts;
}

__declspec(dllexport) std::vector<std::string> navigated() {
  const std::lock_guard lock(state().mutex);
  return state().navigated;
}

__declspec(dllexport) std::string user_data_folder() {
  const std::lock_guard lock(state().mutex);
  return state().user_data_folder;
}

__declspec(dllexport) std::vector<Posted> posted() {
  const std::lock_guard lock(state().mutex);
  return state().posted;
}

__declspec(dllexport) std::optional<Response> request(const std::string& uri) {
  std::optional<Response> answer;
  on_view_thread([&] {
    if (current_view == nullptr) return;
    auto* args = new StandInResourceArgs(uri);
    raise(current_view->resources, current_view, args);
    answer = args->answer();
    args->Release();
  });
  return answer;
}

__declspec(dllexport) bool navigation_cancelled(const std::string& uri, bool frame) {
  bool cancelled = false;
  on_view_thread([&] {
    if (current_view == nullptr) return;
    auto* args = new StandInNavigationArgs(uri);
    raise(frame ? current_view->frame_navigations : current_view->navigations, current_view, args);
    cancelled = args->cancelled;
    args->Release();
  });
  return cancelled;
}

__declspec(dllexport) bool new_window_handled(const std::string& uri) {
  bool handled = false;
  on_view_thread([&] {
    if (current_view == nullptr) return;
    auto* args = new StandInNewWindowArgs(uri);
    raise(current_view->new_windows, current_view, args);
    handled = args->handled && !args->given_window;
    args->Release();
  });
  return handled;
}

__declspec(dllexport) bool download_cancelled(const std::string&) {
  bool cancelled = false;
  on_view_thread([&] {
    if (current_view == nullptr) return;
    auto* args = new StandInDownloadArgs();
    raise(current_view->downloads, current_view, args);
    cancelled = args->cancelled;
    args->Release();
  });
  return cancelled;
}

__declspec(dllexport) void page_posts(const std::string& source, const std::string& text) {
  on_view_thread([&] {
    if (current_view == nullptr) return;
    auto* args = new StandInMessageArgs(source, text);
    raise(current_view->messages, current_view, args);
    args->Release();
  });
}

}  // namespace standin

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  return standin::give("1.0.0.0 stand-in", version);
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (done == nullptr || user_data_folder == nullptr) return E_INVALIDARG;
  {
    // A new host: what the last one asked is forgotten.
    standin::State& state = standin::state();
    const std::lock_guard lock(state.mutex);
    state.settings = {};
    state.filters.clear();
    state.scripts.clear();
    state.navigated.clear();
    state.posted.clear();
    state.user_data_folder = standin::narrow(user_data_folder);
  }
  auto* environment = new standin::StandInEnvironment();
  done->Invoke(S_OK, environment);
  environment->Release();
  return S_OK;
}
