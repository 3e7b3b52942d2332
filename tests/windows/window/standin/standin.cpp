// A stand-in WebView2Loader.dll for the glue tests, since the WebView2 Runtime cannot run here: the
// loader's two functions, and an environment, controller, web view, settings and event arguments that
// implement the SDK's interfaces the host uses (the rest answer E_NOTIMPL, unimplemented.h), record
// what the host asks and let a test play the page (standin.h). It is built from the SDK's own headers
// and keeps the runtime's rules the host relies on: completions come later through the message loop
// of the thread that asked; every call comes from the thread that made the environment; after Close
// the web view and its controller refuse their calls; a request is raised to the host only when one
// of its filters covers it; a navigation raises NavigationStarting, the document's request and
// NavigationCompleted in that order; a script runs in the documents created after its completion.
#include "standin.h"

#include "unimplemented.h"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace standin {
namespace {

// The input length is passed explicitly, so the size returned counts no terminator and the string
// needs no trimming, unlike in narrow. Empty text returns early because MultiByteToWideChar fails
// on a length of zero.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), size);
  return converted;
}

// Turns the host's UTF-16 arguments into the UTF-8 the records are kept in. Null and empty text
// both come back as an empty string, so a record cannot tell them apart.
std::string narrow(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  // The length of -1 makes the call read up to the terminator and count it in the size. A single é
  // gives 3, two UTF-8 bytes and the terminator, and the resize below cuts that to 2.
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
  // One more character is counted for the terminator, which the copy below also takes in: "abc"
  // needs (3 + 1) * 2 = 8 bytes.
  const std::size_t bytes = (converted.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::copy(converted.c_str(), converted.c_str() + converted.size() + 1, *out);
  return S_OK;
}

// IUnknown for one stand-in object answering to every IID in `kIids`.
template <typename Base, const IID&... kIids>
class Object : public Base {
 public:
  // The fold compares the asked IID with each one in kIids, and a match hands out this same object
  // with one more reference, which the caller must release. Any other IID sets the out pointer to
  // null and answers E_NOINTERFACE, so an interface a class leaves out of its list cannot be
  // reached even if its base declares it.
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
  // The count is read once into a local, because the object may already be gone by the time the
  // value is returned.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected so that an object ends through Release and not by a direct delete or on the stack.
  virtual ~Object() = default;

 private:
  // A new object starts with one reference, owned by whoever called new. That is why the code
  // below releases each object it makes once it has handed it over.
  std::atomic<ULONG> count_{1};
};

// The handlers of one event, in the order the host added them. The list owns one reference to
// each, taken in add and given back in clear or at destruction.
template <typename Handler>
struct Handlers {
  std::vector<Handler*> list;
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    handler->AddRef();
    list.push_back(handler);
    // The token is the handler's position counted from one, so the first handler gets 1 and the
    // second 2. Nothing here looks a handler up by its token.
    token->value = static_cast<std::int64_t>(list.size());
    return S_OK;
  }
  void clear() {
    // The list is emptied before the first Release, so a handler whose release leads back here
    // finds an empty list and is not released twice.
    for (Handler* handler : std::exchange(list, {})) handler->Release();
  }
  ~Handlers() { clear(); }
};

// Whether the web view and its controller are still open.
struct Life {
  bool closed = false;
};

// What the view's thread and the test's thread share, guarded by the mutex. The mutex is not
// recursive, so no code may hold it while calling enter, record, later, read or anything else that
// locks it.
struct State {
  std::mutex mutex;
  HWND runner = nullptr;  // a message window on the web view's thread
  DWORD thread = 0;
  // Plans.
  std::deque<HRESULT> environment_results;
  std::deque<HRESULT> controller_results;
  bool withhold_controller = false;
  // Method names spelled exactly as the callers pass them to enter. A name stays here until reset,
  // so every later call of that method that passes the earlier checks fails.
  std::set<std::string> failing;
  int failing_responses = 0;
  // Records.
  bool ready = false;
  // True while process_fails runs the host's handlers, so that enter can note the calls the host
  // should put off until the event is over.
  bool in_process_failed = false;
  int environments = 0;
  int controllers = 0;
  int reloads = 0;
  Settings settings;
  Controller controller;
  std::vector<Filter> filters;
  std::vector<std::string> scripts;
  std::vector<std::string> navigated;
  std::vector<Document> documents;
  std::vector<Posted> posted;
  std::vector<std::string> network;
  // Calls that break the runtime's rules, written by enter as the method name and the reason, such
  // as "Reload after Close".
  std::vector<std::string> broken;
  std::string user_data_folder;
  std::vector<IUnknown*> withheld;  // completion handlers never called, released at reset
};

State& state() {
  static State shared;
  return shared;
}

constexpr UINT kRun = WM_APP + 40;    // the test's call, sent: wParam points to a std::function<void()>
constexpr UINT kLater = WM_APP + 41;  // a completion, posted: lParam is a std::function<void()>* to delete

// Runs the closures on the web view's thread; both messages carry theirs in lparam. A kRun task
// belongs to the sender, who is still waiting, and is left alone, while a kLater task is owned
// here and deleted after it has run.
LRESULT CALLBACK runner_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRun) {
    (*reinterpret_cast<std::function<void()>*>(lparam))();
    return 0;
  }
  if (message == kLater) {
    const std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// The calling thread becomes the web view's, with a message window of its own for completions.
void adopt_this_thread() {
  State& shared = state();
  const std::lock_guard lock(shared.mutex);
  // A second environment from the same thread keeps its window, and with it any completions still
  // queued there. A new thread, or a window that no longer exists, gets a new runner.
  if (shared.thread == ::GetCurrentThreadId() && ::IsWindow(shared.runner) != FALSE) return;
  WNDCLASSW type{};
  type.lpfnWndProc = runner_procedure;
  // Registering the class again for a later thread fails because the name is taken, which does no
  // harm: the window is created by name from the class already registered.
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.lpszClassName = L"quillbeat.standin.runner";
  ::RegisterClassW(&type);
  shared.runner =
      ::CreateWindowExW(0, type.lpszClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
  // From here on enter refuses calls made on any other thread.
  shared.thread = ::GetCurrentThreadId();
}

// Runs `task` later on the web view's thread, through its message loop, as the runtime completes.
void later(std::function<void()> task) {
  HWND runner = nullptr;
  {
    // The handle is copied out under the lock and the lock dropped before posting. on_view_thread
    // must do the same, since its task takes the mutex itself while the sender waits.
    const std::lock_guard lock(state().mutex);
    runner = state().runner;
  }
  auto* posted = new std::function<void()>(std::move(task));
  if (::PostMessageW(runner, kLater, 0, reinterpret_cast<LPARAM>(posted)) == FALSE) delete posted;
}

// Runs the test's `task` on the web view's thread and waits for it.
void on_view_thread(std::function<void()> task) {
  HWND runner = nullptr;
  {
    const std::lock_guard lock(state().mutex);
    runner = state().runner;
  }
  // SendMessageW returns after the task has run, so passing the address of a local is sound and
  // the task may capture the caller's locals by reference. The view's thread has to be handling
  // messages, or the caller waits. Without a runner the task is skipped.
  if (runner != nullptr) ::SendMessageW(runner, kRun, 0, reinterpret_cast<LPARAM>(&task));
}

// The list is named by a pointer to a member of State, so one function serves all the records. It
// takes the lock itself and must be called without it.
template <typename T>
void record(std::vector<T> State::*list, T value) {
  const std::lock_guard lock(state().mutex);
  (state().*list).push_back(std::move(value));
}

// The runtime's checks at the start of every call of the web view, its controller or its settings
// (`life` null for the environment): S_OK, or the runtime's refusal.
HRESULT enter(const std::string& method, const Life* life) {
  State& shared = state();
  const std::lock_guard lock(shared.mutex);
  if (::GetCurrentThreadId() != shared.thread) {
    shared.broken.push_back(method + " from another thread");
    return RPC_E_WRONG_THREAD;
  }
  if (life != nullptr && life->closed) {
    // Closing twice is harmless; anything else after Close is a call the host should not make.
    if (method != "Close") shared.broken.push_back(method + " after Close");
    // Close on a closed view gets this error too, but without a line in the broken list, and since
    // the caller returns at once it is not counted as another close.
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  // On a browser exit the view is already closed at this point, so its Close and Reload stop at
  // the check above. What arrives here is a call on a view that is still open, or one of the two
  // creation calls, which have no life to check.
  if (shared.in_process_failed &&
      (method == "Close" || method == "Reload" || method == "CreateCoreWebView2Controller" ||
       method == "CreateCoreWebView2EnvironmentWithOptions")) {
    shared.broken.push_back(method + " inside ProcessFailed");
  }
  // Checked last, so a planned failure does not hide a call from the wrong thread or after Close.
  if (shared.failing.contains(method)) return E_FAIL;
  return S_OK;
}

class StandInSettings final
    : public Object<Unimplemented_ICoreWebView2Settings6, IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2,
                    IID_ICoreWebView2Settings3, IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5,
                    IID_ICoreWebView2Settings6> {
 public:
  // Life is shared with the view and its controller, so settings the host still holds after Close
  // refuse their calls as well.
  explicit StandInSettings(std::shared_ptr<Life> life) : life_(std::move(life)) {}
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
    return put("put_AreDevToolsEnabled", &Settings::dev_tools, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
    return put("put_AreDefaultContextMenusEnabled", &Settings::context_menus, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override {
    return put("put_IsStatusBarEnabled", &Settings::status_bar, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override {
    return put("put_IsZoomControlEnabled", &Settings::zoom_control, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
    return put("put_AreBrowserAcceleratorKeysEnabled", &Settings::accelerator_keys, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override {
    return put("put_IsWebMessageEnabled", &Settings::web_messages, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) override {
    return put("put_AreDefaultScriptDialogsEnabled", &Settings::script_dialogs, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override {
    return put("put_AreHostObjectsAllowed", &Settings::host_objects, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) override {
    return put("put_IsPinchZoomEnabled", &Settings::pinch_zoom, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) override {
    return put("put_IsSwipeNavigationEnabled", &Settings::swipe_navigation, value);
  }

 private:
  // The common path of every setter: check the call, then store 1 or 0 in the named member of the
  // shared settings. The numbers let a test tell a setting the host turned on or off from one
  // still at its initial value, should that be neither.
  HRESULT put(const char* method, int Settings::*member, BOOL value) {
    if (const HRESULT entered = enter(method, life_.get()); FAILED(entered)) return entered;
    const std::lock_guard lock(state().mutex);
    // BOOL is an integer, so any value but zero is stored as 1.
    state().settings.*member = value != FALSE ? 1 : 0;
    return S_OK;
  }
  std::shared_ptr<Life> life_;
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
  // Reads the stream from its current position to its end, in the constructor, so the answer no
  // longer depends on the stream. A body of 10000 bytes comes as 4096, 4096 and 1808; a read of
  // zero bytes or an error ends the loop. Null content leaves the body empty.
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

// Carries one request to the host's handlers and their answer back. It owns a reference to the
// request from the start and one to the response once the host has set it, and gives up both at
// destruction.
class StandInResourceArgs final : public Object<Unimplemented_ICoreWebView2WebResourceRequestedEventArgs,
                                                IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  StandInResourceArgs(std::string uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(new StandInRequest(std::move(uri))), context_(context) {}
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
    // The new response is referenced before the old one is released, so setting the same response
    // twice does not destroy it in between. The last response set is the one that counts.
    response->AddRef();
    if (response_ != nullptr) response_->Release();
    // The cast holds for responses made by CreateWebResourceResponse below, which creates a
    // StandInResponse. The concrete type is needed to read the answer back.
    response_ = static_cast<StandInResponse*>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = context_;
    return S_OK;
  }
  // Returns a copy, so the caller can release the arguments first. An empty result means that no
  // handler set a response.
  [[nodiscard]] std::optional<Response> answer() const {
    if (response_ == nullptr) return std::nullopt;
    return response_->answer;
  }

 private:
  StandInRequest* request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  StandInResponse* response_ = nullptr;
};

// Used for page and frame navigations alike. Every handler gets the same object, so the last
// put_Cancel decides, and it is read after all of them have run.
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

class StandInCompletedArgs final : public Object<Unimplemented_ICoreWebView2NavigationCompletedEventArgs,
                                                 IID_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  explicit StandInCompletedArgs(bool success) : success_(success) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    *success = success_ ? TRUE : FALSE;
    return S_OK;
  }

 private:
  bool success_;
};

// Keeps two facts apart: that the host handled the request, and that it offered a window of its
// own. new_window_handled needs the first without the second.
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
    // The call alone sets this, whatever the argument is, and the window is not kept.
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

class StandInPermissionArgs final : public Object<Unimplemented_ICoreWebView2PermissionRequestedEventArgs,
                                                  IID_ICoreWebView2PermissionRequestedEventArgs> {
 public:
  explicit StandInPermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    return S_OK;
  }
  // Gives DEFAULT when no handler decided, so a test can tell an explicit allow or deny from
  // silence.
  [[nodiscard]] COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }

 private:
  COREWEBVIEW2_PERMISSION_KIND kind_;
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class StandInProcessFailedArgs final
    : public Object<Unimplemented_ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit StandInProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// A message the page posted: a string, or (`is_string` false) another value, which only its JSON form gives.
class StandInMessageArgs final : public Object<Unimplemented_ICoreWebView2WebMessageReceivedEventArgs,
                                               IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  StandInMessageArgs(std::string source, std::string text, bool is_string)
      : source_(std::move(source)), text_(std::move(text)), is_string_(is_string) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give(source_, source); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (!is_string_) {
      *text = nullptr;
      // The text is set to null along with the error, so a host that frees or checks the pointer
      // finds no leftover value. This lets a test see what the host does with a message that is
      // not a string.
      return E_INVALIDARG;
    }
    return give(text_, text);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    if (is_string_) return E_NOTIMPL;
    return give(text_, json);
  }

 private:
  std::string source_;
  std::string text_;
  bool is_string_;
};

// Wildcard matching as the runtime's filters do it: `*` stands for any run of characters.
bool matches(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    // The bound includes the full length, so a star can also cover nothing or everything that is
    // left.
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (matches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() && pattern.front() == text.front() && matches(pattern.substr(1), text.substr(1));
}

// The web view: it keeps the host's handlers, filters and scripts, and plays navigations and page
// events to them. Its own members are used on the view's thread without a lock; what the test
// reads goes to the shared state.
class StandInView final : public Object<Unimplemented_ICoreWebView2_4, IID_ICoreWebView2, IID_ICoreWebView2_2,
                                        IID_ICoreWebView2_3, IID_ICoreWebView2_4> {
 public:
  // The settings are built from this->life because the parameter of the same name has been moved
  // from by then. That relies on life being declared before settings_, as members are initialized
  // in declaration order.
  explicit StandInView(std::shared_ptr<Life> life)
      : life(std::move(life)), settings_(new StandInSettings(this->life)) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (const HRESULT entered = enter("get_Settings", life.get()); FAILED(entered)) return entered;
    settings_->AddRef();
    *settings = settings_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (const HRESULT entered = enter("AddWebResourceRequestedFilter", life.get()); FAILED(entered)) return entered;
    // Stored twice on purpose: the shared list gathers the filters of every view since reset for
    // the test, while filters_ decides what this view raises. A new view starts with no filters of
    // its own.
    record(&State::filters, Filter{narrow(uri), context});
    filters_.push_back({narrow(uri), context});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return add("add_WebResourceRequested", resources, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return add("add_NavigationStarting", navigations, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                        EventRegistrationToken* token) override {
    return add("add_FrameNavigationStarting", frame_navigations, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return add("add_NavigationCompleted", completions, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return add("add_NewWindowRequested", new_windows, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return add("add_WebMessageReceived", messages, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
    return add("add_DownloadStarting", downloads, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return add("add_PermissionRequested", permissions, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return add("add_ProcessFailed", process_failures, handler, token);
  }
  // The script runs in every document created once its completion has come.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    if (const HRESULT entered = enter("AddScriptToExecuteOnDocumentCreated", life.get()); FAILED(entered)) {
      return entered;
    }
    std::string text = narrow(script);
    record(&State::scripts, text);
    // The view and the handler are referenced before the task is queued and released at its end,
    // so both outlive the wait even if the host drops them.
    AddRef();
    if (done != nullptr) done->AddRef();
    later([this, text = std::move(text), done] {
      // Added before the host is told, so a navigation the host starts from its completion handler
      // loads a document that already has the script. A navigation queued before this task runs
      // without it.
      scripts_.push_back(text);
      if (done != nullptr) {
        done->Invoke(S_OK, L"script");
        done->Release();
      }
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (const HRESULT entered = enter("Navigate", life.get()); FAILED(entered)) return entered;
    std::string address = narrow(uri);
    // The address is recorded when the host asks, even if the navigation is cancelled or the view
    // is closed before it runs. The documents list holds the ones that got as far as a document.
    record(&State::navigated, address);
    load_later(std::move(address));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (const HRESULT entered = enter("Reload", life.get()); FAILED(entered)) return entered;
    {
      const std::lock_guard lock(state().mutex);
      ++state().reloads;
    }
    // Loads the address of the last navigation that was not cancelled, with the same events as
    // Navigate. It is not added to the navigated list; the reloads count stands for it.
    load_later(current_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (const HRESULT entered = enter("PostWebMessageAsJson", life.get()); FAILED(entered)) return entered;
    // The calling thread's id is kept with the message so a test can compare it with view_thread.
    record(&State::posted, Posted{narrow(json), ::GetCurrentThreadId()});
    return S_OK;
  }

  // Whether one of the host's filters covers a request.
  [[nodiscard]] bool covered(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
    return std::ranges::any_of(filters_, [&](const Filter& filter) {
      return (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
             matches(filter.uri, uri);
    });
  }

  // One request of the page's: raised to the host when a filter covers it, else to the network.
  std::optional<Response> serve(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (!covered(uri, context)) {
      record(&State::network, uri);
      return std::nullopt;
    }
    auto* args = new StandInResourceArgs(uri, context);
    raise(resources, args);
    auto answer = args->answer();
    args->Release();
    // A request that was raised but left unanswered goes to the network too, so the network list
    // holds every request the host did not serve itself, whether no filter covered it or no
    // handler set a response.
    if (!answer) record(&State::network, uri);
    return answer;
  }

  template <typename Handler, typename Args>
  void raise(Handlers<Handler>& handlers, Args* args) {
    // A handler may close the view (and clear the list) as it runs.
    const std::vector<Handler*> list = handlers.list;
    // All handlers are referenced before the first one runs, because closing the view releases the
    // ones in its list. Those of this copy still run after such a close, each being released once
    // it returns.
    for (Handler* handler : list) handler->AddRef();
    for (Handler* handler : list) {
      handler->Invoke(this, args);
      handler->Release();
    }
  }

  // Close, or the end of the browser's process: every handler is let go.
  void close() {
    // Set before the handlers are released, so a call to the view made from a handler's destructor
    // is already refused.
    life->closed = true;
    resources.clear();
    navigations.clear();
    frame_navigations.clear();
    completions.clear();
    new_windows.clear();
    messages.clear();
    downloads.clear();
    permissions.clear();
    process_failures.clear();
    // Locked after the handlers are gone, because releasing them can run host code that calls back
    // into enter, which takes this mutex.
    const std::lock_guard lock(state().mutex);
    state().ready = false;
  }

  ~StandInView() override { settings_->Release(); }

  std::shared_ptr<Life> life;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigations;
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigations;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completions;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages;
  Handlers<ICoreWebView2DownloadStartingEventHandler> downloads;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permissions;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failures;

 private:
  template <typename Handler>
  HRESULT add(const char* method, Handlers<Handler>& handlers, Handler* handler, EventRegistrationToken* token) {
    if (const HRESULT entered = enter(method, life.get()); FAILED(entered)) return entered;
    return handlers.add(handler, token);
  }

  // A navigation as the runtime runs it, later: NavigationStarting, the document's request (its
  // scripts are those whose completion has come), NavigationCompleted.
  void load_later(std::string uri) {
    AddRef();
    later([this, uri = std::move(uri)] {
      load(uri);
      Release();
    });
  }
  void load(const std::string& uri) {
    // Close may have come between the request to navigate and this task, in which case nothing is
    // raised or recorded.
    if (life->closed) return;
    auto* starting = new StandInNavigationArgs(uri);
    raise(navigations, starting);
    // Read before Release, which may destroy the arguments.
    const bool cancelled = starting->cancelled;
    starting->Release();
    std::optional<Response> answer;
    // A cancelled navigation makes no request and no document and leaves current_ as it was, so a
    // later Reload loads the earlier page. NavigationCompleted is still raised, without success.
    if (!cancelled) {
      current_ = uri;
      answer = serve(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
      // The scripts are copied as they stand now, so later completions do not change this record.
      // A status of 0 means the host gave no answer.
      record(&State::documents, Document{uri, scripts_, answer ? answer->status : 0});
    }
    // Success needs an answer from the host with status 200 exactly; a 404 or a request left to
    // the network counts as a failed navigation.
    const bool success = answer && answer->status == 200;
    auto* completed = new StandInCompletedArgs(success);
    raise(completions, completed);
    completed->Release();
    const std::lock_guard lock(state().mutex);
    // The completion handler may have closed the view, so closed is checked again here. The view
    // itself is still there, held by the reference load_later took.
    state().ready = success && !life->closed;
  }

  StandInSettings* settings_;
  std::vector<Filter> filters_;
  std::vector<std::string> scripts_;  // those whose completion has come
  std::string current_;               // the document's address
};

// Makes its view together with itself and shares one Life with it, so a Close here ends the view
// and its settings as well. Its calls add to the shared controller record, which is cleared for
// every new controller.
class StandInController final
    : public Object<Unimplemented_ICoreWebView2Controller4, IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2,
                    IID_ICoreWebView2Controller3, IID_ICoreWebView2Controller4> {
 public:
  explicit StandInController(HWND parent)
      : parent_(parent), life_(std::make_shared<Life>()), view_(new StandInView(life_)) {}
  ~StandInController() override { view_->Release(); }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (const HRESULT entered = enter("get_CoreWebView2", life_.get()); FAILED(entered)) return entered;
    view_->AddRef();
    *view = view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (const HRESULT entered = enter("put_Bounds", life_.get()); FAILED(entered)) return entered;
    const std::lock_guard lock(state().mutex);
    // Each call is appended, so a test can follow the order of bounds and not just the last one;
    // the visible list works the same way.
    state().controller.bounds.push_back(bounds);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (const HRESULT entered = enter("put_IsVisible", life_.get()); FAILED(entered)) return entered;
    const std::lock_guard lock(state().mutex);
    state().controller.visible.push_back(visible != FALSE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    if (const HRESULT entered = enter("MoveFocus", life_.get()); FAILED(entered)) return entered;
    const std::lock_guard lock(state().mutex);
    ++state().controller.focus;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    if (const HRESULT entered = enter("NotifyParentWindowPositionChanged", life_.get()); FAILED(entered)) {
      return entered;
    }
    const std::lock_guard lock(state().mutex);
    ++state().controller.moves;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
    if (const HRESULT entered = enter("put_AllowExternalDrop", life_.get()); FAILED(entered)) return entered;
    const std::lock_guard lock(state().mutex);
    state().controller.external_drop = allow != FALSE ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (const HRESULT entered = enter("Close", life_.get()); FAILED(entered)) return entered;
    // Taken before the view closes, since releasing the handlers can run host code that may change
    // the window. closes_while_shown counts the closes that came while the parent was still
    // visible.
    const bool shown = ::IsWindowVisible(parent_) != FALSE;
    view_->close();
    const std::lock_guard lock(state().mutex);
    ++state().controller.closes;
    if (shown) ++state().controller.closes_while_shown;
    return S_OK;
  }

  StandInView* view() const { return view_; }

 private:
  HWND parent_;
  std::shared_ptr<Life> life_;
  // Declared after life_, which its constructor needs. The controller owns one reference, released
  // at destruction, so a view the host still holds outlives its controller.
  StandInView* view_;
};

// The last controller made, held for the test's calls.
StandInController* current = nullptr;

void hold_current(StandInController* controller) {
  // The new controller is referenced before the old one is released, so passing the one already
  // held is harmless. Null just lets go of the last one.
  if (controller != nullptr) controller->AddRef();
  if (current != nullptr) current->Release();
  current = controller;
}

class StandInEnvironment final : public Object<Unimplemented_ICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    if (const HRESULT entered = enter("CreateCoreWebView2Controller", nullptr); FAILED(entered)) return entered;
    if (parent == nullptr || done == nullptr) return E_INVALIDARG;
    HRESULT result = S_OK;
    {
      State& shared = state();
      const std::lock_guard lock(shared.mutex);
      // Counts every valid attempt, including those that are withheld or planned to fail. A call
      // refused by enter or made with a null argument is not counted.
      ++shared.controllers;
      // Applies to one creation, because the exchange clears the flag. The host gets S_OK but no
      // completion, and the planned results stay queued for the next attempt.
      if (std::exchange(shared.withhold_controller, false)) {
        done->AddRef();
        shared.withheld.push_back(done);
        return S_OK;
      }
      if (!shared.controller_results.empty()) {
        result = shared.controller_results.front();
        shared.controller_results.pop_front();
      }
    }
    done->AddRef();
    later([done, parent, result] {
      // A planned failure reaches the host through its completion handler, after this call has
      // returned S_OK. To make the call itself fail, a test uses fail_method.
      if (FAILED(result)) {
        done->Invoke(result, nullptr);
      } else {
        auto* controller = new StandInController(parent);
        hold_current(controller);
        {
          const std::lock_guard lock(state().mutex);
          // Cleared before the handler runs, because the host may size and show the controller
          // from inside it and those calls must land in the new record.
          state().controller = {};
        }
        done->Invoke(S_OK, controller);
        // Gives up the creator's reference. The controller lives on through the test's hold and
        // whatever reference the host took.
        controller->Release();
      }
      done->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    if (const HRESULT entered = enter("CreateWebResourceResponse", nullptr); FAILED(entered)) return entered;
    {
      const std::lock_guard lock(state().mutex);
      // Each failure uses up one of the count, so after fail_responses(2) the third response is
      // made again.
      if (state().failing_responses > 0) {
        --state().failing_responses;
        return E_OUTOFMEMORY;
      }
    }
    *response = new StandInResponse(content, status, reason, headers);
    return S_OK;
  }
};

// Runs `body` with the current web view on its thread, if there is one open.
void with_view(const std::function<void(StandInView&)>& body) {
  on_view_thread([&] {
    if (current != nullptr && !current->view()->life->closed) body(*current->view());
  });
}

template <typename T>
T read(T State::*member) {
  const std::lock_guard lock(state().mutex);
  return state().*member;
}

}  // namespace

__declspec(dllexport) void reset() {
  // Between hosts: the last host's thread, and with it the runner, is gone.
  hold_current(nullptr);
  State& shared = state();
  const std::lock_guard lock(shared.mutex);
  for (IUnknown* handler : std::exchange(shared.withheld, {})) handler->Release();
  // With no runner the test's calls do nothing, and with no thread the next environment adopts
  // whichever thread asks for it.
  shared.runner = nullptr;
  shared.thread = 0;
  shared.environment_results.clear();
  shared.controller_results.clear();
  shared.withhold_controller = false;
  shared.failing.clear();
  shared.failing_responses = 0;
  shared.ready = false;
  shared.in_process_failed = false;
  shared.environments = 0;
  shared.controllers = 0;
  shared.reloads = 0;
  shared.settings = {};
  shared.controller = {};
  shared.filters.clear();
  shared.scripts.clear();
  shared.navigated.clear();
  shared.documents.clear();
  shared.posted.clear();
  shared.network.clear();
  shared.broken.clear();
  shared.user_data_folder.clear();
}

// Replaces any results still queued. They reach the completion handler later, one per creation,
// whereas a name given to fail_method makes the creating call itself return E_FAIL.
__declspec(dllexport) void plan_environments(std::vector<HRESULT> results) {
  const std::lock_guard lock(state().mutex);
  state().environment_results.assign(results.begin(), results.end());
}

__declspec(dllexport) void plan_controllers(std::vector<HRESULT> results) {
  const std::lock_guard lock(state().mutex);
  state().controller_results.assign(results.begin(), results.end());
}

__declspec(dllexport) void withhold_controller() {
  const std::lock_guard lock(state().mutex);
  state().withhold_controller = true;
}

// Works for methods that go through enter, by their exact name. Those of the event arguments, such
// as get_Uri or put_Cancel, do not, so naming them here has no effect.
__declspec(dllexport) void fail_method(const std::string& method) {
  const std::lock_guard lock(state().mutex);
  state().failing.insert(method);
}

__declspec(dllexport) void fail_responses(int count) {
  const std::lock_guard lock(state().mutex);
  state().failing_responses = count;
}

__declspec(dllexport) bool ready() { return read(&State::ready); }
// Zero between reset and the next environment.
__declspec(dllexport) DWORD view_thread() { return read(&State::thread); }
__declspec(dllexport) int environments() { return read(&State::environments); }
__declspec(dllexport) int controllers() { return read(&State::controllers); }
__declspec(dllexport) int reloads() { return read(&State::reloads); }
__declspec(dllexport) Settings settings() { return read(&State::settings); }
__declspec(dllexport) Controller controller() { return read(&State::controller); }
__declspec(dllexport) std::vector<Filter> filters() { return read(&State::filters); }
__declspec(dllexport) std::vector<std::string> scripts() { return read(&State::scripts); }
__declspec(dllexport) std::vector<std::string> navigated() { return read(&State::navigated); }
__declspec(dllexport) std::vector<Document> documents() { return read(&State::documents); }
__declspec(dllexport) std::string user_data_folder() { return read(&State::user_data_folder); }
__declspec(dllexport) std::vector<std::string> network() { return read(&State::network); }
__declspec(dllexport) std::vector<std::string> broken() { return read(&State::broken); }
__declspec(dllexport) std::vector<Posted> posted() { return read(&State::posted); }

// Asks as the page would, without a navigation: no document is recorded and the current address
// stays. An empty result means either that the request went to the network or that no view was
// open; the network list tells the two apart.
__declspec(dllexport) std::optional<Response> request(const std::string& uri,
                                                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  std::optional<Response> answer;
  with_view([&](StandInView& view) { answer = view.serve(uri, context); });
  return answer;
}

// Raises the starting event alone, to the frame handlers or the page's, and loads nothing. False
// also comes back when no view is open or no handler is set.
__declspec(dllexport) bool navigation_cancelled(const std::string& uri, bool frame) {
  bool cancelled = false;
  with_view([&](StandInView& view) {
    auto* args = new StandInNavigationArgs(uri);
    view.raise(frame ? view.frame_navigations : view.navigations, args);
    cancelled = args->cancelled;
    args->Release();
  });
  return cancelled;
}

// True when the host took the request over without giving it a window, so that no new window would
// open.
__declspec(dllexport) bool new_window_handled(const std::string& uri) {
  bool handled = false;
  with_view([&](StandInView& view) {
    auto* args = new StandInNewWindowArgs(uri);
    view.raise(view.new_windows, args);
    handled = args->handled && !args->given_window;
    args->Release();
  });
  return handled;
}

// The address is not used, and the arguments answer E_NOTIMPL to a handler that asks about the
// download.
__declspec(dllexport) bool download_cancelled(const std::string&) {
  bool cancelled = false;
  with_view([&](StandInView& view) {
    auto* args = new StandInDownloadArgs();
    view.raise(view.downloads, args);
    cancelled = args->cancelled;
    args->Release();
  });
  return cancelled;
}

__declspec(dllexport) COREWEBVIEW2_PERMISSION_STATE permission(COREWEBVIEW2_PERMISSION_KIND kind) {
  COREWEBVIEW2_PERMISSION_STATE answered = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  with_view([&](StandInView& view) {
    auto* args = new StandInPermissionArgs(kind);
    view.raise(view.permissions, args);
    answered = args->state();
    args->Release();
  });
  return answered;
}

// The source is what the handler reads as the sender's address, so a test can post as another
// page. It need not match the document loaded.
__declspec(dllexport) void page_posts(const std::string& source, const std::string& text) {
  with_view([&](StandInView& view) {
    auto* args = new StandInMessageArgs(source, text, true);
    view.raise(view.messages, args);
    args->Release();
  });
}

// The text is passed on as it is, without a check that it is valid JSON. The handler can read it
// through get_WebMessageAsJson, while asking for a string fails.
__declspec(dllexport) void page_posts_value(const std::string& source, const std::string& json) {
  with_view([&](StandInView& view) {
    auto* args = new StandInMessageArgs(source, json, false);
    view.raise(view.messages, args);
    args->Release();
  });
}

// Plays a process failure. For a browser exit the order matters: the view is marked closed first,
// then the handlers run, then they are released. Calling close at the start would empty the list
// before anyone was told.
__declspec(dllexport) void process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  with_view([&](StandInView& view) {
    // Keeps the view for the steps after the handlers, which may drop the references others hold.
    view.AddRef();
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      view.life->closed = true;
    }
    {
      const std::lock_guard lock(state().mutex);
      // The other kinds, such as an unresponsive page, leave the document in place, so ready keeps
      // its value.
      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
          kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
        state().ready = false;
      }
      // Set in a block of its own so the mutex is free while the handlers run; their calls go
      // through enter, which locks it and reads this flag.
      state().in_process_failed = true;
    }
    auto* args = new StandInProcessFailedArgs(kind);
    view.raise(view.process_failures, args);
    args->Release();
    {
      const std::lock_guard lock(state().mutex);
      state().in_process_failed = false;
    }
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) view.close();
    view.Release();
  });
}

}  // namespace standin

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  // The text goes out in memory the host must free with CoTaskMemFree, and a null out pointer
  // gives E_POINTER.
  return standin::give("1.0.0.0 stand-in", version);
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // Must come before enter, which compares the caller with the adopted thread. Whichever thread
  // makes the environment thus becomes the view's and passes that check.
  standin::adopt_this_thread();
  if (const HRESULT entered = standin::enter("CreateCoreWebView2EnvironmentWithOptions", nullptr); FAILED(entered)) {
    return entered;
  }
  if (done == nullptr || user_data_folder == nullptr) return E_INVALIDARG;
  HRESULT result = S_OK;
  {
    standin::State& state = standin::state();
    const std::lock_guard lock(state.mutex);
    // Counted for each call with valid arguments, even when a failure is planned, so a test can
    // count the host's attempts. The folder kept is that of the latest one.
    ++state.environments;
    state.user_data_folder = standin::narrow(user_data_folder);
    if (!state.environment_results.empty()) {
      result = state.environment_results.front();
      state.environment_results.pop_front();
    }
  }
  done->AddRef();
  // Queued after the block above has dropped the lock, since later takes the same mutex.
  standin::later([done, result] {
    if (FAILED(result)) {
      done->Invoke(result, nullptr);
    } else {
      auto* environment = new standin::StandInEnvironment();
      done->Invoke(S_OK, environment);
      // After this the environment exists only if the host took a reference to it in its handler.
      environment->Release();
    }
    done->Release();
  });
  return S_OK;
}
